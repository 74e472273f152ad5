#pragma once

// The widget-test fixtures moved to support/ui_test.h; this include keeps tests written against
// the old path building.

#include "support/ui_test.h"
