# Writes the fault suite's inputs. TREE: the tree that the interrupted
# launcher carries, 30 directories of 20 files of 4 KiB, so that extracting and
# deleting it take long enough under Wine to be interrupted in the middle.
# BLOB: a text of some 300 KB, several blocks of a frame.
# Run with -DTREE=<directory> -DBLOB=<file>.
file(REMOVE_RECURSE ${TREE})
string(REPEAT "fault suite " 341 content)
foreach(directory RANGE 1 30)
  foreach(file RANGE 1 20)
    file(WRITE ${TREE}/d${directory}/f${file}.txt "${directory}.${file} ${content}")
  endforeach()
endforeach()

set(lines "")
foreach(line RANGE 1 6000)
  math(EXPR square "${line} * ${line} % 9973")
  string(APPEND lines "line ${line}: ${square} of a text that is not all alike\n")
endforeach()
file(WRITE ${BLOB} "${lines}")
