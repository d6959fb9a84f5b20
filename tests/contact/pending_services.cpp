/*
 * Defines two ContactManager methods for both libraries so that they record their arguments
 * instead of computing anything. Each library writes to its own global record, which a test reads
 * after the code it drives has made the calls.
 */
#include "tests/contact/pending_services.h"

#include "contact/contact_library.h"
#include "control/model/model_queries.h"
#include "sparse/globals.h"

// Nothing here resets the records, so the call counts add up until a test clears them.
SwitchingPassRecord switching_pass3;
SwitchingPassRecord switching_pass6;

namespace {

// Reads the values as packed doubles, so V must be exactly N doubles: two values with N = 3 give
// six.
template <int N, class V>
std::vector<double> Copy(const V* v, int32_t n)
{
    const double* first = reinterpret_cast<const double*>(v);
    return std::vector<double>(first, first + static_cast<size_t>(N) * n);
}

template <int N, class V>
void RecordForces(SwitchingPassRecord& record, const V* x, const V* f, bool all)
{
    ++record.forceCalls;
    // Both arrays must hold this many values.
    const int32_t n = all ? DofNodeCount(true) : k11.n;
    record.forceX = Copy<N>(x, n);
    record.forceF = Copy<N>(f, n);
    record.forceAll = all;
}

template <int N, class V>
int32_t RecordSwitching(SwitchingPassRecord& record, const V* u, const V* r, double x, int32_t n)
{
    ++record.switchCalls;
    record.switchU = Copy<N>(u, n);
    record.switchR = Copy<N>(r, n);
    record.switchScale = x;
    record.switchN = n;
    // Never set here: a test chooses beforehand what the caller gets.
    return record.switchResult;
}

} // namespace

void lib3::ContactManager::computeContactForces(const NodalValue* x, const NodalValue* f, bool all)
{
    RecordForces<3>(switching_pass3, x, f, all);
}

int32_t lib3::ContactManager::switchContacts(const NodalValue* u, const NodalValue* r, double x, int32_t n)
{
    return RecordSwitching<3>(switching_pass3, u, r, x, n);
}

void lib6::ContactManager::computeContactForces(const NodalValue* x, const NodalValue* f, bool all)
{
    RecordForces<6>(switching_pass6, x, f, all);
}

int32_t lib6::ContactManager::switchContacts(const NodalValue* u, const NodalValue* r, double x, int32_t n)
{
    return RecordSwitching<6>(switching_pass6, u, r, x, n);
}
