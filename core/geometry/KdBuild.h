#pragma once
// The steps the kd-tree builds over bounded records share (the space-time trees of the motion
// blur and the primitive tree): the split axis, the partition of a node's records at its split
// plane with the cutting of the records that straddle it, and the return of the upper records
// from the spare list. Each tree keeps its own records, bounds and cut; these are templates over
// them, so the build loops stay as tight as if written out.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kdbuild {

// The axis of the longest extent, ties keeping the earlier axis.
inline int longestAxis(const float extent[3]) {
    int axis = 0;
    if (std::fabs(extent[1]) > std::fabs(extent[0]))
        axis = 1;
    if (std::fabs(extent[2]) > std::fabs(extent[axis]))
        axis = 2;
    return axis;
}

// What the partition of a node's records did.
struct Partition {
    int lowerCount = 0;   // records written back from the array's start
    int upperCount = 0;   // records appended to the upper list
    int extraParts = 0;   // parts the cuts added (a cut keeping both sides adds one)
    bool stopped = false; // the build was aborted during the partition
};

// Partitions records[0, count) at the plane coordinate[axis] = split. bounds(record) is the
// record's box (min and max arrays). A record wholly at or below the plane is written back from
// the array's start, one wholly at or above it appended to `upper`; one across the plane is cut:
// cut(record, below, above) makes its two parts, each kept on its side when keep(part) says it
// holds something. aborted() is asked after every abortStep records; when it answers true the
// partition stops there.
template <class Record, class Bounds, class Cut, class Keep, class Aborted>
Partition partition(Record* records, int count, int axis, float split, std::vector<Record>& upper,
                    Bounds bounds, Cut cut, Keep keep, Aborted aborted, int abortStep) {
    Partition p;
    const std::size_t upperStart = upper.size();
    for (int i = 0; i < count; i++) {
        const Record r = records[i];
        const auto& b = bounds(r);
        if (b.max[axis] <= split) {
            records[p.lowerCount++] = r;
        } else if (b.min[axis] >= split) {
            upper.push_back(r);
        } else {
            Record below = r, above = r;
            cut(r, below, above);
            int kept = 0;
            if (keep(above)) {
                upper.push_back(above);
                kept++;
            }
            if (keep(below)) {
                records[p.lowerCount++] = below;
                kept++;
            }
            p.extraParts += kept - 1;
        }
        if (i % abortStep == abortStep - 1 && aborted()) {
            p.stopped = true;
            break;
        }
    }
    p.upperCount = static_cast<int>(upper.size() - upperStart);
    return p;
}

// Moves the records appended to spare since upperStart back to the front of the array, in
// their order (a partition gives at most one upper part per record, so they fit).
template <class Record>
void takeBackUpper(std::vector<Record>& spare, std::size_t upperStart, Record* records) {
    std::copy(spare.begin() + static_cast<std::ptrdiff_t>(upperStart), spare.end(), records);
    spare.resize(upperStart);
}

} // namespace kdbuild
