/* The whole interface between the filter and a host. */
#ifndef NELD_NELD_H
#define NELD_NELD_H

#include "neld/decoders.h"
#include "neld/descriptor.h"
#include "neld/entry.h"
#include "neld/host_io.h"
#include "neld/host_services.h"
#include "neld/jbig2.h"
#include "neld/maths.h"
#include "neld/output.h"
#include "neld/types.h"

#endif
