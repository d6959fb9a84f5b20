/*
 * Reports to rigidModes which directions the contacts hold, so that constraints between components
 * are known there. Processed contacts are judged by type and state, springs by their nonzero
 * stiffnesses and pins by being on. Pair and spring contacts constrain both components with the
 * same mask and frame, while a pin constrains its only component.
 */
#include <algorithm>

#include "contact/contact_library.h"
#include "sparse/coord_systems.h"
#include "sparse/globals.h"

namespace LIBNS {

namespace {

enum class Frame { GLOBAL, DIRECTION };

// The mask a processed contact holds, and its frame; false for a contact that holds nothing.
bool ContactDirections(const TContact& c, uint32_t* mask, Frame* frame)
{
    switch (c.type()) {
    case 0:
        *mask = 7;
        *frame = Frame::GLOBAL;
        return true;
    // These two types still hold mask 3 in the contact's frame when off, unlike types 1 and 4,
    // which then hold nothing.
    case 3:
    case 5:
        *mask = c.isOn() ? 7 : 3;
        *frame = c.isOn() ? Frame::GLOBAL : Frame::DIRECTION;
        return true;
    case 2:
        *mask = 4;
        *frame = Frame::DIRECTION;
        return true;
    case 1:
    case 4:
        *mask = 4;
        *frame = Frame::DIRECTION;
        return c.isOn();
    default:
        return false;
    }
}

// The held directions at the target point, into the target's component, and at the slave,
// into the slave's.
void AddPairConstraints(const TContact& c, uint32_t mask, Frame frame, const Vec3f* xyz)
{
    Mat3d axes;
    // Without a frame q stays null; a full mask of 7 needs none, since holding all three
    // directions is the same in any axes.
    const Mat3d* q = frame == Frame::DIRECTION ? FrameFromVector(&axes, &c.direction) : nullptr;
    Vec3d target;
    c.targetPoint(&target, xyz);
    rigidModes.addConstraints(c.components[0], mask, q, target);
    const Vec3f& s = xyz[c.sDof()];
    rigidModes.addConstraints(c.components[1], mask, q, Vec3d{s.x, s.y, s.z});
}

} // namespace

void ContactManager::addRigidModeConstraints(const Vec3f* xyz)
{
    if (node_components.componentCount() <= 1)
        return;
    const int32_t processed = std::min(nProcessed, static_cast<int32_t>(contacts.size()));
    for (int32_t i = 0; i < processed; ++i) {
        uint32_t mask;
        Frame frame;
        if (ContactDirections(contacts[i], &mask, &frame))
            AddPairConstraints(contacts[i], mask, frame, xyz);
    }
    for (const TContact& c : springContacts) {
        // Stiffnesses (5, 0) give mask 4, (0, 2) give 3, and two nonzero values give 7. A spring
        // with neither is skipped.
        const uint32_t mask = (c.stiffness[0] != 0.0 ? 4u : 0u) | (c.stiffness[1] != 0.0 ? 3u : 0u);
        if (mask != 0)
            AddPairConstraints(c, mask, mask == 7 ? Frame::GLOBAL : Frame::DIRECTION, xyz);
    }
    for (const PinContact& pin : pinContacts) {
        if (!pin.isOn())
            continue;
        Mat3d axes;
        Vec3d target;
        pin.targetPoint(&target, xyz);
        rigidModes.addConstraints(pin.component, 4, FrameFromVector(&axes, &pin.direction), target);
    }
}

} // namespace LIBNS
