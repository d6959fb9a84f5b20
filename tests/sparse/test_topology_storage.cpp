/*
 * Moves topology tables between memory and storage and checks what comes back. The tests work on
 * the shared pointers edge_nodes, face_nodes and face_edges, where null means that the table is
 * out of memory. Tables are stored, parked or forgotten, then asked for again through a
 * TopologyArraysGuard or a Load call, and the bytes that return are compared with copies taken
 * beforehand.
 */
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "control/model/model.h"
#include "sparse/level/topology_storage.h"
#include "tests/support/byte_streams.h"
#include "tests/support/level_setup.h"

namespace {

using TopologyStorageTest = TwoTetrahedraTest<3>;

// The guard brings back the tables it is asked for and frees only those it allocated: a
// table its owner holds stays in memory.
TEST_F(TopologyStorageTest, TheGuardFreesExactlyTheTablesItBroughtBack)
{
    // Copied before anything is freed or zeroed, at 8 bytes an edge and 16 a face. A null table
    // reads as an empty string, so it fails the later comparisons.
    const std::string edges = MemoryBytes(edge_nodes, 8 * n_edges), faces = MemoryBytes(face_nodes, 16 * n_faces),
                      face_edge = MemoryBytes(face_edges, 16 * n_faces);
    StoreEdgeNodes();
    StoreFaceNodes();
    StoreFaceEdges();
    std::free(edge_nodes);
    std::free(face_nodes);
    edge_nodes = nullptr;
    face_nodes = nullptr;
    int32_t(*held)[4] = face_edges;
    // Zeroed but still allocated, so the match below can come only from a read of the stored
    // bytes.
    std::memset(face_edges, 0, 16 * static_cast<size_t>(n_faces));
    {
        TopologyArraysGuard guard(TOPOLOGY_EDGE_NODES | TOPOLOGY_FACE_NODES | TOPOLOGY_FACE_EDGES);
        EXPECT_EQ(MemoryBytes(edge_nodes, 8 * n_edges), edges);
        EXPECT_EQ(MemoryBytes(face_nodes, 16 * n_faces), faces);
        EXPECT_EQ(face_edges, held); // read back in place
        EXPECT_EQ(MemoryBytes(face_edges, 16 * n_faces), face_edge);
        guard.release();
        EXPECT_EQ(edge_nodes, nullptr);
        EXPECT_EQ(face_nodes, nullptr);
        EXPECT_EQ(face_edges, held);
        // A released guard can load again, and brings back just the table named.
        guard.load(TOPOLOGY_FACE_NODES);
        EXPECT_EQ(edge_nodes, nullptr);
        EXPECT_EQ(MemoryBytes(face_nodes, 16 * n_faces), faces);
    }
    EXPECT_EQ(face_nodes, nullptr); // the destructor releases
    // True means that this call brought the table in; the repeat finds it in memory and returns
    // false.
    EXPECT_TRUE(LoadEdgeNodes());
    EXPECT_FALSE(LoadEdgeNodes());
    EXPECT_TRUE(LoadFaceNodes());
}

TEST_F(TopologyStorageTest, TablesNeverStoredAreNotLoaded)
{
    ForgetTopologyArrays();
    std::free(edge_nodes);
    edge_nodes = nullptr;
    TopologyArraysGuard guard(TOPOLOGY_EDGE_NODES);
    EXPECT_EQ(edge_nodes, nullptr);
    EXPECT_FALSE(LoadFaceNodes());
}

// Parking frees the three tables; a guard brings each back as it was.
TEST_F(TopologyStorageTest, ParkedTablesAreFreedAndComeBackWhole)
{
    const std::string edges = MemoryBytes(edge_nodes, 8 * n_edges), faces = MemoryBytes(face_nodes, 16 * n_faces),
                      face_edge = MemoryBytes(face_edges, 16 * n_faces);
    ParkTopologyArrays();
    EXPECT_EQ(edge_nodes, nullptr);
    EXPECT_EQ(face_nodes, nullptr);
    EXPECT_EQ(face_edges, nullptr);
    TopologyArraysGuard guard(TOPOLOGY_ALL);
    EXPECT_EQ(MemoryBytes(edge_nodes, 8 * n_edges), edges);
    EXPECT_EQ(MemoryBytes(face_nodes, 16 * n_faces), faces);
    EXPECT_EQ(MemoryBytes(face_edges, 16 * n_faces), face_edge);
}

} // namespace
