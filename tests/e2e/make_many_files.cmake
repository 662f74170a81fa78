# Writes a tree of many small files (40 directories of 50 files), so that
# extracting it takes long enough to be interrupted. Run with -DTREE=<directory>.
file(REMOVE_RECURSE ${TREE})
string(REPEAT "many small files " 480 content)
foreach(directory RANGE 1 40)
  foreach(file RANGE 1 50)
    file(WRITE ${TREE}/d${directory}/f${file}.txt "${directory}/${file} ${content}")
  endforeach()
endforeach()
