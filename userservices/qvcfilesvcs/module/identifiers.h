// The component's interfaces now sit below every folder that uses them (interfaces/); this name
// stays only for the files that still include it, until they name that header.
#pragma once

#include "userservices/qvcfilesvcs/interfaces/identifiers.h"
