#pragma once
// Hands the process over to another program of the same folder: a small front executable
// decides quickly, then becomes the full program when there is more to do.
#include <string>

namespace tovalen {

// Replaces this process with the program `name` in the folder of the running executable, with
// `argv` (argv[0] kept as given) and the same environment. Returns only when that fails, with
// the reason.
std::string exec_sibling(const std::string& name, char** argv);

}  // namespace tovalen
