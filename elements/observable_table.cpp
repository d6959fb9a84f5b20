#include "elements/observable_table.h"

ObservableTable observable_table;
