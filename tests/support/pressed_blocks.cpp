/*
 * Builds the two-block contact model in several variants, all of which end in
 * PressedNonMatchingBlocksWith: it takes the joined boxes from TwoBoxesWithPair, then adds face
 * groups and the loads that refer to them by label.
 */
#include "tests/support/pressed_blocks.h"

ModelContactPair SeparatingPairAlongZ()
{
    ModelContactPair pair;
    pair.type = 1;
    pair.normals = {Vec3d{0.0, 0.0, 1.0}, Vec3d{0.0, 0.0, -1.0}};
    pair.distance = 0.1;
    return pair;
}

ModelFile PressedNonMatchingBlocksThrough(uint8_t type)
{
    ModelContactPair pair = SeparatingPairAlongZ();
    pair.type = type;
    if (type == 6)
        pair.stiffness = {PRESSED_BLOCKS_SPRING, PRESSED_BLOCKS_SPRING};
    return PressedNonMatchingBlocksWith(pair);
}

ModelFile PressedNonMatchingBlocksWith(const ModelContactPair& pair, int32_t base, int32_t block)
{
    ModelFile m = TwoBoxesWithPair(base, block, pair, nullptr, 1.0, 2);
    // Two layers per box put nodes at z = 0.5 and 1.5, so a side face passes only if it lies in an
    // outer layer. Faces reaching z = 1 are left out, which keeps the side rollers off the nodes
    // of the contact plane.
    const auto offInterface = [](const Vec3d& p) { return p.z <= 0.5 || p.z >= 1.5; };
    m.addFaceGroup(PRESSED_BLOCKS_BASE_ROLLERS, m.facesWhere([](const Vec3d& p) { return p.z == 0.0; }));
    m.addFaceGroup(2, m.facesWhere([&](const Vec3d& p) { return p.x == 0.0 && offInterface(p); }));
    m.addFaceGroup(3, m.facesWhere([&](const Vec3d& p) { return p.y == 0.0 && offInterface(p); }));
    m.addFaceGroup(4, m.facesWhere([](const Vec3d& p) { return p.z == 2.0; }));
    m.loads = {FixedConstraint(PRESSED_BLOCKS_BASE_ROLLERS, 1, 0x4), FixedConstraint(2, 2, 0x1),
               FixedConstraint(3, 3, 0x2), PressureLoad(4, 4, PRESSED_BLOCKS_PRESSURE)};
    return m;
}

ModelFile PressedNonMatchingBlocks() { return PressedNonMatchingBlocksThrough(1); }
