// The clean-up of a working contact list of one namespace between shooting and the
// constraints (see contact/contact_library.h).
namespace CONTACT_NS {

// Flips every individual contact so that its slave lies in the higher-numbered graph
// component; a contact within one component is fatal.
void OrientContactsByPart(std::vector<TContact>& list);

// Sorts the list (stably, so the survivor of equal contacts never depends on the standard
// library) and, unless the option dup is set, keeps one regular contact per slave dof
// (nonconforming models) or merges equal contacts, summing and normalising their directions.
void RemoveDuplicateContacts(std::vector<TContact>& list);

// Moves the springs (type 6) to springs and the rest to regular, emptying the list.
void SplitSpringContacts(std::vector<TContact>& list, std::vector<TContact>& regular,
                         std::vector<TContact>& springs);

} // namespace CONTACT_NS
