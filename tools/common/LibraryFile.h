#pragma once

#include <string>

namespace Pellucida::tools
{
/** What is wrong with the shared library at `path` for the dynamic loader, found without loading
    it, as the model files are checked before they are read: said as the end of a sentence about
    the file ("is a pipe, not a file", "is cut short: ..."); empty when it is a regular file (through
    its links) that holds everything its ELF headers describe: the program headers and section
    headers, and the bytes of every segment and section they place in the file. The loader maps
    those bytes: one past the file's end ends the process (SIGBUS) when it is touched, and a pipe
    in a library's place makes the loader wait for ever. A missing file "is missing". */
std::string libraryFileProblem (const std::string& path);
} // namespace Pellucida::tools
