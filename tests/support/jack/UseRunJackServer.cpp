// Built into the JACK suites: before anything opens a stream, a process that
// CTest started points JACK_DEFAULT_SERVER at its run's server.

#include "support/JackServerName.h"

#include <cstdlib>

namespace {

const bool kRunServerChosen = [] {
    if (const auto name = tw::test::ctestRunJackServer()) {
        ::setenv("JACK_DEFAULT_SERVER", name->c_str(), 1);
    }
    return true;
}();

} // namespace
