// What the tests reach of a session beyond include/corvane.h.
#pragma once

#include "corvane.h"

// corvane_open; with force_wide the session runs the 16-bit engine whatever
// its max_value, so that the 16-bit engine at maxval 255 can be compared
// with the 8-bit one byte for byte.
int open_session(const corvane_options *options, corvane_session **session, bool force_wide);
