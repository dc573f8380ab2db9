// The Windows headers as the platform layer includes them: the socket
// library's header before windows.h (which would otherwise bring in the
// old one), and without the macros that clash with the standard library.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>
