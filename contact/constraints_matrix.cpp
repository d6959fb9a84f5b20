#include "contact/contact_library.h"

namespace LIBNS {

void ConstraintsMatrix::clear()
{
    std::vector<int32_t>().swap(masks);
    std::vector<double>().swap(distances);
    transposed = 0;
}

} // namespace LIBNS
