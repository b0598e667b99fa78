#pragma once

namespace qvn {

// Whether the window system Qt would start for a window can be reached. Qt ends the
// process when no platform plugin can start (an X display that cannot be opened, for
// one), so the start is tried in a child process first; a child that does not end
// within a few seconds counts as a failure too.
bool WindowSystemStarts(int argc, char **argv);

}  // namespace qvn
