#include "app/embedded_frontend.h"

// The generated table brings in these four headers on its first lines; they are included
// here first so that its own include lines are no-ops inside the namespace below.
#include "app/base85.h"
#include "app/lru_cache.h"
#include "app/zlib_stream.h"
#include "common/digest.h"

namespace corvale::embedded_frontend {

#include "embedded_frontend.inc"

}  // namespace corvale::embedded_frontend
