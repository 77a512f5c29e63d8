/*
 * Reports the version text of the library and of LAME.
 */
#include <lame/lame.h>

#include "qrn/qrn.hpp"

namespace qrn {

std::string Version() { return QRN_VERSION; }

std::string LameVersion() { return get_lame_version(); }

}  // namespace qrn
