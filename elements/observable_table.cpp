#include "elements/observable_table.h"

#include "control/result_writer.h"

ObservableTable observable_table;

void ObservableTable::write(int32_t n, ResultWriter& writer) const
{
    const int32_t count = n + 1;
    writer.putInt(count);
    if (count > 0)
        writer.putInt(N_OBSERVABLES);
    writer.endLine();
    for (int32_t k = 0; k < count; ++k) {
        for (double v : rows[k])
            writer.putDouble(v);
        writer.endLine();
    }
}
