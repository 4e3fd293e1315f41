// Media: fonts for text (fonts.h), and image decoding and PNG writing (the
// functions at the end of engine/sprites.h, built here).
#pragma once
#include "runtime/engine/sprites.h"
#include "runtime/media/fonts.h"
