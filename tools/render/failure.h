// The renderer gives up as every tool does (qrvcli::Failure).
#pragma once

#include "cli.h"

namespace qrvrender {

using qrvcli::fail;
using qrvcli::Failure;

}  // namespace qrvrender
