// Platform defines; included first by every platform header.
#pragma once

#if defined(_WIN32)
#define ZYT_WINDOWS 1
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef UNICODE
#define UNICODE
#endif
#else
#define ZYT_POSIX 1
#endif
