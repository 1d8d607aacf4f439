#pragma once

namespace gm {

#ifdef _WIN32
// The command-line programs take their arguments as UTF-8, as everything after them does (a
// note kept in the record, a file name given to SQLite or to the file calls). On Windows the
// char** of main() holds them in the ANSI code page, which loses every letter outside it (a
// Cyrillic note on a system set to English, a user folder in another script), so there the
// programs start from wmain() (linked with -municode) and pass its UTF-16 arguments here:
// `tool_main` runs with them in UTF-8 and its result is returned.
int RunWithUtf8Arguments(int argc, wchar_t** argv, int (*tool_main)(int, char**));
#endif

}  // namespace gm
