// The one translation unit that holds stb_sprintf's code.
#define STB_SPRINTF_IMPLEMENTATION
#include "stb/stb_sprintf.h"
