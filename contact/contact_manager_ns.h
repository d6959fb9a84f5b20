// The contact manager of one namespace (see contact/contact_library.h).
namespace CONTACT_NS {

class ContactManager {
public:
    ContactManager();
    ~ContactManager();

    // True when regular or pin contacts exist, or contact pairs (with with_springs, spring
    // contacts and their pairs count too).
    bool hasContacts(bool with_springs) const;

    uint8_t hasSwitchableContacts = 0; // some contact can switch (set by the set-up)
    uint8_t hasLoadingContacts = 0;    // some contact loads the model by itself
    uint8_t switchingLocked = 0;       // while set, no contact is switched
    uint8_t newLayout = 0;             // contact block read in the layout of version 2 or later
    uint8_t nonconforming = 0;         // the contact block's nonconforming byte
    double lastSwitchFraction = 0.0;   // share of the tested contacts switched in the last pass
};

extern ContactManager* contactManager; // the manager main built; null outside its lifetime

} // namespace CONTACT_NS
