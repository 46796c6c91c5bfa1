#include "tests/lua_modules/lua_fixture.h"
