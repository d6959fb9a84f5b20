// The constraints matrix C of one namespace (see contact/contact_library.h): u = C v + d.
// Only dof nodes with dependent components carry a row; every other dof node is the
// identity. Empty until built.
namespace CONTACT_NS {

using Block = BlockOf<CONTACT_NDOF>::type;
using NodalValueF = NodalFloatOf<CONTACT_NDOF>::type;

// A row of C: column dof node -> block, u_r = sum B(r, c) v_c + d_r. Sums are sorted merges
// that insert missing columns and keep blocks that cancel to zero.
class ConstraintsRow : public std::map<int32_t, Block> {
public:
    // row += s * other
    void addScaled(const ConstraintsRow& other, double s);
    // row += other * F for every block
    void addRightProduct(const ConstraintsRow& other, const Block& f);
    // row += F * other for every block
    void addLeftProduct(const Block& f, const ConstraintsRow& other);
    void scale(double s);
    // Sum of B(c) x_c over the blocks with c < count.
    NodalValue apply(const NodalValue* x, int32_t count) const;
};

// Row dof node -> row: the working block matrix of the constrained operator.
using SparseMatrix = std::map<int32_t, ConstraintsRow>;

// One pending row while C is built.
struct ConstraintEquation {
    int32_t source = -1;                   // the contact or pin contact that produced it; -1 none
    ConstraintsRow targets;
    double distance[CONTACT_NDOF] = {};
    int32_t mask = 0;                      // dependent components
};

Block IdentityBlock();
Block TransposedBlock(const Block& b);

// Zeroes every entry of row i below thresholds[i] in magnitude (strict); true when all were.
bool ZeroSmallEntries(Block* block, const double thresholds[CONTACT_NDOF]);

// projected = left P, P the projector onto the directions of the entity's fix frame that are not
// in fixedMask (translations bits 0-2, rotations bits 3-5), in global components. Needs
// node_fixes and node_xyz in memory.
void FreeDirectionProjector(int32_t entity, uint32_t fixedMask, Block* projected, const Block* left);

class ConstraintsMatrix {
public:
    ConstraintsMatrix() = default;
    ConstraintsMatrix(const ConstraintsMatrix&) = delete;
    ConstraintsMatrix& operator=(const ConstraintsMatrix&) = delete;

    // Erases the rows, releases the masks and distances and leaves C not transposed; the
    // storage slot stays for the next store.
    void clear();
    bool isEmpty() const { return masks.empty(); }
    // Stored blocks.
    int32_t nnz() const;
    // Lists the masked dof nodes below count (negative: all of them).
    void print(const char* title, int32_t count) const;
    // Writes the image of C into where's file, reusing its slot while the image fits.
    void store(ConstraintsStorage& where, bool forceAppend);
    // Clears C and reads it back from where; a never-stored slot leaves C empty.
    void restore(const ConstraintsStorage& where);
    // On a new, empty object: this becomes Ct of c.
    void BuildTransposed(const ConstraintsMatrix& c);
    // On Ct: column j of C restricted to rows [from, to), each block transposed, with the
    // identity block at j when j has no dependent component. -1 means no bound.
    void getRow(ConstraintsRow& column, int32_t j, int32_t from, int32_t to) const;

    // Products over the first n dof nodes; none adds the distances. Dof nodes beyond the
    // masks have no row and pass through as the identity, so an empty C is the identity.
    // y = C x
    void MultiplyCol(const NodalValue* x, NodalValue* y, int32_t n) const;
    // y = Ct x
    void TranspMultiplyCol(const NodalValue* x, NodalValue* y, int32_t n) const;
    void TranspMultiplyCol(const NodalValueF* x, NodalValueF* y, int32_t n) const;
    // y = Ct x; x takes Ct x on its independent components and keeps its dependent ones.
    void TranspMultiplyColFull(NodalValueF* x, NodalValueF* y, int32_t n) const;
    // out = in C over the columns below limit (-1: all).
    void MultiplyRow(ConstraintsRow& out, const ConstraintsRow& in, int32_t limit) const;
    // Zero the dependent components of the active rows (mask with ROW_STORED).
    void zeroDependent(NodalValue* x, int32_t n) const;
    void zeroDependentFloat(NodalValueF* x, int32_t n) const;

    std::map<int32_t, ConstraintsRow> rows; // only dof nodes with dependent components
    uint8_t transposed = 0;                 // this object holds Ct
    std::vector<int32_t> masks;             // per dof node: dependent components, ROW_STORED
    std::vector<double> distances;          // NDOF per dof node: d
    ConstraintsStorage storage;             // C's own slot in the work file

private:
    // The dof nodes the products work on.
    int32_t effectiveLength(int32_t n) const;
    // The dependent components of dof node i, 0 unless its row is stored.
    int32_t activeMask(int32_t i) const;
};

} // namespace CONTACT_NS
