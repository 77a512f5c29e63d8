// Style and flag values used by the resource script. The script names them
// the usual way but takes their numbers from here, so it compiles the same
// with or without a Windows SDK's headers on windres's include path.
#pragma once

#ifndef WS_POPUP
#define WS_POPUP 0x80000000L
#endif
#ifndef WS_CHILD
#define WS_CHILD 0x40000000L
#endif
#ifndef WS_VISIBLE
#define WS_VISIBLE 0x10000000L
#endif
#ifndef WS_BORDER
#define WS_BORDER 0x00800000L
#endif
#ifndef WS_GROUP
#define WS_GROUP 0x00020000L
#endif
#ifndef WS_TABSTOP
#define WS_TABSTOP 0x00010000L
#endif
#ifndef WS_EX_TRANSPARENT
#define WS_EX_TRANSPARENT 0x00000020L
#endif

#ifndef DS_SYSMODAL
#define DS_SYSMODAL 0x0002L
#endif
#ifndef DS_3DLOOK
#define DS_3DLOOK 0x0004L
#endif
#ifndef DS_SETFONT
#define DS_SETFONT 0x0040L
#endif
#ifndef DS_MODALFRAME
#define DS_MODALFRAME 0x0080L
#endif
#ifndef DS_SETFOREGROUND
#define DS_SETFOREGROUND 0x0200L
#endif

#ifndef SS_CENTER
#define SS_CENTER 0x0001L
#endif
#ifndef SS_LEFTNOWORDWRAP
#define SS_LEFTNOWORDWRAP 0x000CL
#endif
#ifndef PBS_SMOOTH
#define PBS_SMOOTH 0x0001L
#endif
#ifndef ACS_AUTOPLAY
#define ACS_AUTOPLAY 0x0004L
#endif

#ifndef DEFAULT_CHARSET
#define DEFAULT_CHARSET 1
#endif
