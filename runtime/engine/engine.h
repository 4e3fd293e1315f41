// The engine core, what a game is written against: the runtime (entities
// and kinds, scenes and their roles, the frame, overlap queries, the current
// game of a thread), drawing, input, the play's random stream and
// arithmetic, the debug channel, files and INI, date-time values, and the
// backend interface. The contact grid, boxes and text files are its
// internals beside these.
#pragma once
#include "runtime/engine/backend.h"
#include "runtime/engine/datetime.h"
#include "runtime/engine/det_math.h"
#include "runtime/engine/files.h"
#include "runtime/engine/ini.h"
#include "runtime/engine/runtime.h"
