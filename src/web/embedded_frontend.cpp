#include "web/embedded_frontend.h"

// The generated table brings in these four headers on its first lines; they are included
// here first so that its own include lines are no-ops inside the namespace below.
#include "common/base85.h"
#include "common/digest.h"
#include "common/lru_cache.h"
#include "common/zlib_stream.h"

namespace corvale::web::embedded_frontend {

#include "embedded_frontend.inc"

}  // namespace corvale::web::embedded_frontend
