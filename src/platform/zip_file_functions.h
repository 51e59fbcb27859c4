// The OS backend's file functions for minizip, shared by the zip reader and
// the zip writer (zip_file_functions_posix.cpp). The open takes the native
// path as it is (a folder name need not be UTF-8), does not leak the file
// into child processes, refuses a directory, and stores the OS error code of
// a failed open in *open_error (left alone on success). Reading opens read
// only; creating truncates; reads, writes, seeks and closes are minizip's
// stdio functions.
#pragma once

// minizip's table of file functions (ioapi.h).
struct zlib_filefunc64_def_s;

namespace orn::detail {

void archive_file_functions(zlib_filefunc64_def_s& funcs, int* open_error);

}  // namespace orn::detail
