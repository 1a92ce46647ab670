# The layers of the tree, lowest first: each names its folder and the layers its own sources may
# include. A layer may use only layers above it in this list, so the table is a stack; the check
# (check_layers.cmake) holds every production source against it. Tests, fuzz targets and
# benchmarks reach across layers on purpose and are not checked.
#
# The platform's implementations (posix, win32) sit above the frame because the POSIX
# error-information object stands on the frame's templates, which need nothing linked; the
# frame's library itself (the module lock, the class factory) links the platform's.
set(QV_LAYERS
  "com|platform/com|"
  "frame|platform/frame|com"
  "posix|platform/posix|com frame"
  "win32|platform/win32|com frame"
  "wire|wire|com"
  "textbuffers|userservices/qvcfilesvcs/textbuffers|com wire"
  "errors|userservices/qvcfilesvcs/errors|com textbuffers"
  "interfaces|userservices/qvcfilesvcs/interfaces|com frame"
  "filestream|userservices/qvcfilesvcs/filestream|com frame interfaces textbuffers"
  "host|userservices/qvcfilesvcs/host|com interfaces"
  "summary|userservices/qvcfilesvcs/summary|com frame interfaces"
  "folderdialog|userservices/qvcfilesvcs/folderdialog|com frame interfaces"
  "main|userservices/qvcfilesvcs/main|com frame wire interfaces textbuffers errors filestream host summary"
  "module|userservices/qvcfilesvcs/module|com frame interfaces textbuffers main folderdialog"
  "hostcore|hosts/core|com frame wire interfaces host"
  "sampleworkspace|hosts/sampleworkspace|com frame wire interfaces host hostcore"
  "teamworkspace|hosts/teamworkspace|com frame wire interfaces host hostcore"
  "qvcfs|tools/qvcfs|com frame wire interfaces hostcore sampleworkspace teamworkspace")

# Single headers a layer may include beyond its layers. com.h is the seam: it declares the COM
# vocabulary from the one platform header of the build.
set(QV_LAYER_HEADERS
  "com|platform/posix/com_posix.h"
  "com|platform/win32/com_win32.h")

# Includes that run the wrong way for a while, each as "file|include", from files whose owners
# change them next; empty today. Remove an entry with its include: the check fails on any entry
# that no longer matches, so none outlives its reason.
set(QV_LAYER_PENDING "")
