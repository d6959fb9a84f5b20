// The constraints matrix C of one namespace (see contact/contact_library.h): u = C v + d,
// with a mask and NDOF distances per dof node once it is filled. Empty until built.
namespace CONTACT_NS {

class ConstraintsMatrix {
public:
    // Releases the masks and distances and leaves C empty and not transposed.
    void clear();
    bool isEmpty() const { return masks.empty(); }

    std::vector<int32_t> masks;    // per dof node: dependent components, 0x200 row stored
    std::vector<double> distances; // NDOF per dof node: d
    uint8_t transposed = 0;        // this object holds Ct
};

} // namespace CONTACT_NS
