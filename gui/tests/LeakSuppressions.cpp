// The leak check's suppressions of this test program.
#include "FontconfigLeaks.h"
