# The source folders the layer checks walk, in one place: a new folder is named here once.
# The core: every subsystem, written against the facilities of platform/ and base/ only.
set(CORE_FOLDERS app config account history dictation speech bridge overlay update)
# Everything of the program and the backend.
set(SOURCE_FOLDERS ${CORE_FOLDERS} base platform backend)
