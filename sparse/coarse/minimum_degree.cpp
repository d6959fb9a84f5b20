/*
 * Orders a symmetric graph to limit fill and works out the structure of its Cholesky factor under
 * that order. The ordering eliminates vertices of small degree one after another, numbering each
 * with the vertices merged into it, and rewrites the adjacency lists in place so that eliminated
 * vertices become supernodes listing what they reach. Its helpers share one marker array and
 * depend on the marks their caller leaves: 0 is unseen, positive is seen, -1 is an eliminated
 * supernode or a merged vertex. The symbolic step then needs the original graph, so the driver
 * orders a copy.
 */
#include "sparse/coarse/minimum_degree.h"

#include <algorithm>
#include <climits>

#include "control/base/fatal_error.h"

namespace {

// Setting the sign bit instead of negating lets vertex 0 be a link target: 0 becomes INT32_MIN and
// 5 becomes -2147483643, which masks back to 5. QMD_LIST_END is positive and so is not taken for a
// link.
constexpr int32_t LINK_BIT = INT32_MIN;

bool IsLink(int32_t entry) { return entry < 0; }
int32_t LinkTarget(int32_t entry) { return entry & INT32_MAX; }

// The reachable set of root through eliminated supernodes (rchset) and the eliminated
// supernodes passed on the way (nbrhd, marked -1).
void QmdRch(int32_t root, const int32_t* xadj, const int32_t* adjncy, const int32_t* deg, int32_t* marker,
            int32_t* rchsze, int32_t* rchset, int32_t* nhdsze, int32_t* nbrhd)
{
    *nhdsze = 0;
    *rchsze = 0;
    for (int32_t i = xadj[root]; i < xadj[root + 1]; ++i) {
        int32_t nabor = adjncy[i];
        if (nabor == QMD_LIST_END)
            return;
        // The caller has marked root, which keeps it out of its own reach set. Merged vertices and
        // absorbed supernodes carry a lasting -1 and are passed over here too.
        if (marker[nabor] != 0)
            continue;
        // GenQmd sets the degree to -1 when it numbers a vertex, so a non-negative degree means
        // not yet eliminated.
        if (deg[nabor] >= 0) {
            rchset[(*rchsze)++] = nabor;
            marker[nabor] = 1;
            continue;
        }
        marker[nabor] = -1;
        nbrhd[(*nhdsze)++] = nabor;
        int32_t list = nabor;
        for (int32_t j = xadj[list]; j < xadj[list + 1];) {
            const int32_t node = adjncy[j];
            if (node == QMD_LIST_END)
                break;
            // A supernode's list may run through the storage of several vertices. Following a link
            // changes list, and the loop bound with it, so j must not be advanced afterwards.
            if (IsLink(node)) {
                list = LinkTarget(node);
                j = xadj[list];
                continue;
            }
            if (marker[node] == 0) {
                rchset[(*rchsze)++] = node;
                marker[node] = 1;
            }
            ++j;
        }
    }
}

// Turns root and its eliminated neighbours into one eliminated supernode whose list holds
// the reach set, and puts root into the list of every reach node.
void QmdQt(int32_t root, const int32_t* xadj, int32_t* adjncy, const int32_t* marker, int32_t rchsze,
           const int32_t* rchset, const int32_t* nbrhd)
{
    int32_t irch = 0, inhd = 0, node = root;
    for (;;) {
        // The reach set is written into the slots root owns and then into those of its eliminated
        // neighbours, so no new storage is needed. A vertex with 4 slots takes 3 entries and keeps
        // the fourth for a link or the end mark.
        const int32_t jstrt = xadj[node], jstop = xadj[node + 1] - 1; // the last slot links on
        for (int32_t j = jstrt; j < jstop; ++j) {
            adjncy[j] = rchset[irch++];
            // The test follows the store, so rchsze must be at least 1, which GenQmd ensures. As j
            // stays below jstop, j + 1 is still a slot of this vertex.
            if (irch >= rchsze) {
                adjncy[j + 1] = QMD_LIST_END;
                goto root_added;
            }
        }
        // A link left by an earlier elimination is followed as it is; otherwise the storage of the
        // next eliminated neighbour is chained on.
        const int32_t link = adjncy[jstop];
        if (IsLink(link)) {
            node = LinkTarget(link);
        } else {
            node = nbrhd[inhd++];
            adjncy[jstop] = node | LINK_BIT;
        }
    }
root_added:
    for (int32_t r = 0; r < rchsze; ++r) {
        const int32_t reach = rchset[r];
        if (marker[reach] < 0)
            continue;
        // A negative mark is a supernode root has absorbed or a merged vertex, so its slot can be
        // reused to name root. One slot is enough, because QmdRch passes over the other entries
        // marked -1.
        for (int32_t j = xadj[reach]; j < xadj[reach + 1]; ++j)
            if (marker[adjncy[j]] < 0) {
                adjncy[j] = root;
                break;
            }
    }
}

// Merges the nodes of the reach set that have become indistinguishable through the
// eliminated supernodes nbrhd; deg0 is the weighted size of the reach set.
void QmdMrg(const int32_t* xadj, const int32_t* adjncy, int32_t* deg, int32_t* qsize, int32_t* qlink,
            int32_t* marker, int32_t deg0, int32_t nhdsze, const int32_t* nbrhd, int32_t* rchset, int32_t* ovrlp)
{
    // Cleared so that, while one supernode is examined, the others count as outside neighbours.
    for (int32_t i = 0; i < nhdsze; ++i)
        marker[nbrhd[i]] = 0;
    for (int32_t inhd = 0; inhd < nhdsze; ++inhd) {
        int32_t root = nbrhd[inhd];
        marker[root] = -1;
        int32_t rchsze = 0, novrlp = 0, deg1 = 0;
        for (int32_t j = xadj[root]; j < xadj[root + 1];) {
            const int32_t nabor = adjncy[j];
            if (nabor == QMD_LIST_END)
                break;
            if (IsLink(nabor)) {
                root = LinkTarget(nabor);
                j = xadj[root];
                continue;
            }
            // A vertex at 0 is reached through this supernode but lies outside the given reach
            // set; one at 1 lies in both and is a candidate for merging. Heads merged in an
            // earlier round carry 2 and are left alone.
            const int32_t mark = marker[nabor];
            if (mark == 0) {
                rchset[rchsze++] = nabor;
                deg1 += qsize[nabor];
                marker[nabor] = 1;
            } else if (mark == 1) {
                ovrlp[novrlp++] = nabor;
                marker[nabor] = 2;
            }
            ++j;
        }
        int32_t head = -1, mrgsze = 0;
        for (int32_t iov = 0; iov < novrlp; ++iov) {
            const int32_t node = ovrlp[iov];
            bool outside = false;
            // An unmarked neighbour lies beyond the two supernodes and their reach, so such a
            // candidate is not interchangeable with the others and goes back to 1.
            for (int32_t j = xadj[node]; j < xadj[node + 1] && !outside; ++j)
                outside = marker[adjncy[j]] == 0;
            if (outside) {
                marker[node] = 1;
                continue;
            }
            mrgsze += qsize[node];
            marker[node] = -1;
            int32_t lnode = node;
            // qlink holds the successor plus 1, so 0 ends a chain. The node's own chain is walked
            // to its tail before the vertices merged so far are hung on: with head 7 the tail gets
            // 8.
            while (qlink[lnode] > 0)
                lnode = qlink[lnode] - 1;
            qlink[lnode] = head + 1;
            head = node;
        }
        if (head >= 0) {
            qsize[head] = mrgsze;
            // A merged vertex reaches the given set and the deg1 found through this supernode,
            // less one for itself: 5 + 3 - 1 = 7. Mark 2 tells QmdUpd that this degree is settled.
            deg[head] = deg0 + deg1 - 1;
            marker[head] = 2;
        }
        // root may have moved along links, so the mark is cleared through nbrhd.
        marker[nbrhd[inhd]] = 0;
        for (int32_t i = 0; i < rchsze; ++i)
            marker[rchset[i]] = 0;
    }
}

// New degrees of the nodes in list after an elimination, merging indistinguishable ones.
void QmdUpd(const int32_t* xadj, const int32_t* adjncy, int32_t nlist, const int32_t* list, int32_t* deg,
            int32_t* qsize, int32_t* qlink, int32_t* marker, int32_t* rchset, int32_t* nbrhd)
{
    if (nlist <= 0)
        return;
    int32_t deg0 = 0, nhdsze = 0;
    for (int32_t il = 0; il < nlist; ++il) {
        const int32_t node = list[il];
        deg0 += qsize[node];
        for (int32_t j = xadj[node]; j < xadj[node + 1]; ++j) {
            const int32_t nabor = adjncy[j];
            // Gathers the eliminated neighbours of the list that are not yet marked; those
            // adjacent to the vertex just eliminated already carry -1 from GenQmd's search.
            if (marker[nabor] != 0 || deg[nabor] >= 0)
                continue;
            marker[nabor] = -1;
            nbrhd[nhdsze++] = nabor;
        }
    }
    if (nhdsze > 0)
        QmdMrg(xadj, adjncy, deg, qsize, qlink, marker, deg0, nhdsze, nbrhd, rchset, nbrhd + nhdsze);
    for (int32_t il = 0; il < nlist; ++il) {
        const int32_t node = list[il];
        const int32_t mark = marker[node];
        // QmdMrg has dealt with these: -1 was merged into another vertex, and 2 is a head whose
        // degree is set.
        if (mark > 1 || mark < 0)
            continue;
        marker[node] = 2;
        int32_t rchsze = 0;
        QmdRch(node, xadj, adjncy, deg, marker, &rchsze, rchset, &nhdsze, nbrhd);
        // The list's vertices are still marked, so QmdRch returns just those outside it, and deg0
        // covers the rest, this vertex included. With deg0 = 3 and two outside vertices of weight
        // 1, the degree is 3 + 2 - 1 = 4.
        int32_t deg1 = deg0;
        for (int32_t i = 0; i < rchsze; ++i) {
            deg1 += qsize[rchset[i]];
            marker[rchset[i]] = 0;
        }
        deg[node] = deg1 - 1;
        for (int32_t i = 0; i < nhdsze; ++i)
            marker[nbrhd[i]] = 0;
    }
}

} // namespace

void GenQmd(int32_t n, const int32_t* xadj, int32_t* adjncy, int32_t* invp, int32_t* perm, int32_t* deg,
            int32_t* marker, int32_t* rchset, int32_t* nbrhd, int32_t* qsize, int32_t* qlink, int32_t* nofsub)
{
    int32_t mindeg = n;
    *nofsub = 0;
    for (int32_t node = 0; node < n; ++node) {
        perm[node] = node;
        invp[node] = node;
        marker[node] = 0;
        qsize[node] = 1;
        qlink[node] = 0;
        deg[node] = xadj[node + 1] - xadj[node];
        mindeg = std::min(mindeg, deg[node]);
    }
    int64_t subscripts = 0;
    int32_t num = 0, search = 0, thresh = 0;
    bool restart = true;
    while (num < n) {
        // A pass that finds no vertex within thresh has recorded the least degree it met, which
        // becomes the threshold of a new pass from the front.
        if (restart) {
            search = 0;
            thresh = mindeg;
            mindeg = n;
            restart = false;
        }
        search = std::max(search, num);
        int32_t node = -1, j = search;
        for (; j < n; ++j) {
            const int32_t candidate = perm[j];
            // Merged vertices are not chosen themselves; they are numbered with their head.
            if (marker[candidate] < 0)
                continue;
            if (deg[candidate] <= thresh) {
                node = candidate;
                break;
            }
            mindeg = std::min(mindeg, deg[candidate]);
        }
        if (node < 0) {
            restart = true;
            continue;
        }
        search = j;
        // Added once for a whole chain of merged vertices, and kept in 64 bits until it is capped
        // on return.
        subscripts += deg[node];
        marker[node] = 1;
        int32_t rchsze = 0, nhdsze = 0;
        QmdRch(node, xadj, adjncy, deg, marker, &rchsze, rchset, &nhdsze, nbrhd);
        // Gives the vertex and its merged chain consecutive positions. Each is swapped with the
        // vertex now at num, so perm and invp stay inverse to each other and the positions from
        // num on hold the vertices still to be numbered.
        for (int32_t next = node; next >= 0; next = qlink[next] - 1) {
            const int32_t np = invp[next], ip = perm[num];
            perm[np] = ip;
            invp[ip] = np;
            perm[num] = next;
            invp[next] = num;
            deg[next] = -1;
            ++num;
        }
        // No remaining vertex is adjacent, so there are no degrees or lists to update.
        if (rchsze <= 0)
            continue;
        // The unused tails of rchset and nbrhd serve as scratch, because QmdQt still needs their
        // fronts.
        QmdUpd(xadj, adjncy, rchsze, rchset, deg, qsize, qlink, marker, rchset + rchsze, nbrhd + nhdsze);
        marker[node] = 0;
        for (int32_t i = 0; i < rchsze; ++i) {
            const int32_t inode = rchset[i];
            if (marker[inode] < 0)
                continue;
            marker[inode] = 0;
            const int32_t ndeg = deg[inode];
            mindeg = std::min(mindeg, ndeg);
            if (ndeg > thresh)
                continue;
            // The lower degree becomes the threshold and the search moves to that vertex. mindeg
            // keeps the old threshold, so the next restart does not begin above it.
            mindeg = thresh;
            thresh = ndeg;
            search = invp[inode];
        }
        // Without eliminated neighbours the vertex's own list already is its reach set.
        if (nhdsze > 0)
            QmdQt(node, xadj, adjncy, marker, rchsze, rchset, nbrhd);
    }
    *nofsub = static_cast<int32_t>(std::min<int64_t>(subscripts, INT32_MAX));
}

// The structure of column k is the union of its later neighbours and the rows of those earlier
// columns whose first off-diagonal row is k. mrglnk chains these columns, rchlnk collects the
// union in order, and marker tells which stored structure a column belongs to, so that subscripts
// can be shared.
int32_t SmbFct(int32_t n, const int32_t* xadj, const int32_t* adjncy, const int32_t* invp, const int32_t* perm,
               int32_t* xlnz, int32_t* maxlnz, int32_t* xnzsub, int32_t* nzsub, int32_t* maxsub, int32_t* rchlnk,
               int32_t* mrglnk, int32_t* marker)
{
    const int32_t capacity = *maxsub;
    int32_t nzbeg = 0, nzend = 0; // the last column written to nzsub: [nzbeg, nzend)
    xlnz[0] = 0;
    std::fill(mrglnk, mrglnk + n, -1);
    std::fill(marker, marker + n, -1);
    for (int32_t k = 0; k < n; ++k) {
        int32_t knz = 0;
        const int32_t mrgk = mrglnk[k];
        bool mrkflg = false;
        marker[k] = mrgk >= 0 ? marker[mrgk] : k;
        xnzsub[k] = nzend;
        const int32_t node = perm[k];
        if (xadj[node] < xadj[node + 1]) {
            // rchlnk links the structure of column k below the diagonal in increasing order;
            // n ends the list.
            rchlnk[k] = n;
            for (int32_t j = xadj[node]; j < xadj[node + 1]; ++j) {
                const int32_t nabor = invp[adjncy[j]];
                if (nabor <= k)
                    continue;
                // Neighbours come in no particular order of position, so each search starts again
                // at k. They must be distinct.
                int32_t m, rchm = k;
                do {
                    m = rchm;
                    rchm = rchlnk[m];
                } while (rchm <= nabor);
                ++knz;
                rchlnk[m] = nabor;
                rchlnk[nabor] = rchm;
                // This neighbour is not known to lie in the structure of column mrgk, which
                // therefore cannot be taken over unchanged.
                if (marker[nabor] != marker[k])
                    mrkflg = true;
            }
            bool stored = false;
            if (!mrkflg && mrgk >= 0 && mrglnk[mrgk] < 0) {
                // Mass elimination: column k is column mrgk without its first entry.
                xnzsub[k] = xnzsub[mrgk] + 1;
                // If column 3 has rows 5, 8 and 9, column 5 gets rows 8 and 9, a count of 3 - 1 =
                // 2.
                knz = xlnz[mrgk + 1] - (xlnz[mrgk] + 1);
                stored = true;
            }
            int32_t lmax = 0;
            for (int32_t i = stored ? -1 : mrglnk[k]; i >= 0; i = mrglnk[i]) {
                const int32_t inz = xlnz[i + 1] - (xlnz[i] + 1);
                const int32_t jstrt = xnzsub[i] + 1, jstop = xnzsub[i] + inz;
                // The longest merged column is remembered because a union no larger than it must
                // equal it, and can then use its subscripts.
                if (inz > lmax) {
                    lmax = inz;
                    xnzsub[k] = jstrt;
                }
                int32_t rchm = k;
                for (int32_t j = jstrt; j <= jstop; ++j) {
                    const int32_t nabor = nzsub[j];
                    int32_t m;
                    // Both lists ascend, so the search goes on from the last place instead of from
                    // k.
                    do {
                        m = rchm;
                        rchm = rchlnk[m];
                    } while (rchm < nabor);
                    if (rchm == nabor)
                        continue;
                    ++knz;
                    rchlnk[m] = nabor;
                    rchlnk[nabor] = rchm;
                    rchm = nabor;
                }
            }
            if (!stored && knz != lmax) {
                // The subscripts may repeat the tail of the last column written.
                bool shared = false;
                int32_t i = rchlnk[k], jstrt = nzbeg;
                while (jstrt < nzend && nzsub[jstrt] < i)
                    ++jstrt;
                if (jstrt < nzend && nzsub[jstrt] == i) {
                    xnzsub[k] = jstrt;
                    int32_t j = jstrt;
                    for (; j < nzend; ++j) {
                        if (nzsub[j] != i)
                            break;
                        i = rchlnk[i];
                        if (i >= n) {
                            shared = true;
                            break;
                        }
                    }
                    // The stored tail is a prefix of column k and can be overwritten by it. With
                    // 4, 6, 9 stored and rows 6, 9, 12 in column k, writing restarts at the 6 and
                    // leaves 4, 6, 9, 12, so the earlier column still reads its own three rows.
                    if (!shared && j == nzend)
                        nzend = jstrt;
                }
                if (!shared) {
                    nzbeg = nzend;
                    // Tested before this column is written; OrderAndAnalyse then retries with a
                    // larger array.
                    if (knz > capacity - nzend)
                        return -1;
                    nzend += knz;
                    i = k;
                    for (int32_t j = nzbeg; j < nzend; ++j) {
                        i = rchlnk[i];
                        nzsub[j] = i;
                        marker[i] = k;
                    }
                    xnzsub[k] = nzbeg;
                    marker[k] = k;
                }
            }
            // Column k is needed again when its first off-diagonal row i is reached. With a single
            // entry it would add nothing below i. Its own chain has been used up by now, so
            // mrglnk[k] is free to link it into the chain of i.
            if (knz > 1) {
                const int32_t i = nzsub[xnzsub[k]];
                mrglnk[k] = mrglnk[i];
                mrglnk[i] = k;
            }
        }
        if (knz > INT32_MAX - xlnz[k])
            FatalErrorCode(FATAL_SYMBOLIC_FACTORISATION);
        xlnz[k + 1] = xlnz[k] + knz;
    }
    *maxlnz = xlnz[n];
    *maxsub = nzend;
    if (n > 0)
        xnzsub[n] = xnzsub[n - 1];
    return 0;
}

void OrderAndAnalyse(int32_t n, const int32_t* xadj, const int32_t* adjncy, symbolic_factor_t* out,
                     int64_t first_capacity)
{
    out->invp.assign(static_cast<size_t>(n), 0);
    out->perm.assign(static_cast<size_t>(n), 0);
    out->xlnz.assign(static_cast<size_t>(n) + 1, 0);
    out->xnzsub.assign(static_cast<size_t>(n) + 1, 0);
    out->nzsub.clear();
    out->n_lnz = 0;
    if (n <= 0)
        return;
    const size_t un = static_cast<size_t>(n);
    // GenQmd takes all six arrays of n entries; SmbFct later reuses the first three.
    std::vector<int32_t> work(6 * un);
    {
        std::vector<int32_t> copy(adjncy, adjncy + xadj[n]);
        int32_t* w = work.data();
        int32_t nofsub = 0;
        GenQmd(n, xadj, copy.data(), out->invp.data(), out->perm.data(), w, w + un, w + 2 * un, w + 3 * un,
               w + 4 * un, w + 5 * un, &nofsub);
    }
    int64_t capacity = first_capacity > 0 ? first_capacity : 40 * static_cast<int64_t>(n);
    capacity = std::min<int64_t>(capacity, INT32_MAX);
    // SmbFct initialises its work arrays itself, so a retry does not depend on the attempt that
    // failed. With n = 1000 the default capacities run 40000, 80000, 160000.
    for (;;) {
        out->nzsub.assign(static_cast<size_t>(capacity), 0);
        int32_t maxsub = static_cast<int32_t>(capacity);
        int32_t* w = work.data();
        if (SmbFct(n, xadj, adjncy, out->invp.data(), out->perm.data(), out->xlnz.data(), &out->n_lnz,
                   out->xnzsub.data(), out->nzsub.data(), &maxsub, w, w + un, w + 2 * un) == 0) {
            out->nzsub.resize(static_cast<size_t>(maxsub));
            out->nzsub.shrink_to_fit();
            return;
        }
        if (capacity >= INT32_MAX)
            FatalErrorCode(FATAL_SYMBOLIC_FACTORISATION);
        capacity = std::min<int64_t>(2 * capacity, INT32_MAX);
    }
}
