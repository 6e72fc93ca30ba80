// The whole base-class layer in one include.
#pragma once

#include "am_thread.h"
#include "base_filter.h"
#include "base_pin.h"
#include "class_factory.h"
#include "common/critsec.h"
#include "enum_media_types.h"
#include "enum_pins.h"
#include "media_type.h"
#include "output_pin.h"
#include "reftime.h"
#include "setup_data.h"
#include "source.h"
#include "source_stream.h"
#include "unknown.h"
