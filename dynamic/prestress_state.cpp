#include "dynamic/prestress_state.h"

WorkFileArray<SymMat3f> stress_state3;
WorkFileArray<Vec6f> motion_state6;
int32_t prestress_n6_nodes = 0;
std::vector<int32_t> class_index_map;
