// The C API's guard: no C++ exception leaves the library.
#pragma once

#include <system_error>

#include "corvane.h"

// No C++ exception leaves the library: what might escape a call becomes its
// status.  Nothing should: every buffer is allocated when the session opens,
// and what the workers run allocates nothing (an exception on a worker
// thread could not be caught here).
template <typename Call>
int guarded(Call call) noexcept
{
    try {
        return call();
    } catch (const std::system_error &) {
        return CORVANE_E_THREADS;
    } catch (...) {
        return CORVANE_E_NOMEM;
    }
}
