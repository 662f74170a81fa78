#include "child/module_calls.h"

ModuleCalls module_calls = {::LoadLibraryExW};
