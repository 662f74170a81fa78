# Writes the file tree that the probe launcher carries: nested directories,
# an empty file, sizes around the write piece (32768), non-ASCII names.
# Run with -DTREE=<directory>.
file(REMOVE_RECURSE ${TREE})
file(WRITE ${TREE}/readme.txt "hello from the payload\n")
file(WRITE ${TREE}/empty.bin "")
string(REPEAT "0123456789abcdef" 2048 piece)
file(WRITE ${TREE}/data/exact.bin "${piece}${piece}")
file(WRITE ${TREE}/data/big.bin "${piece}x")
file(WRITE ${TREE}/data/deep/er/nest/file.txt "deep\n")
file(WRITE "${TREE}/café/naïve ünïcode.txt" "accents\n")
file(WRITE "${TREE}/日本/テスト.txt" "kanji\n")
