// The module lock now belongs to the object frame; this name stays only for the files that still
// include it (the file stream and two suites), until they name the frame's header.
#pragma once

#include "platform/frame/module_lock.h"
