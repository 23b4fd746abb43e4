// kel::Queue: an ordered list of filter applications, each with the rectangle
// of the output it covers; executing it enqueues every entry in order.
#pragma once

#include "FilterPass.h"
#include "Object.h"

#include <vector>

namespace nexo {
class Device;
}

namespace kel {

class Filter;

class Queue : public Object {
public:
    static constexpr int32_t kKind = KIND_QUEUE;

    struct Entry {
        Filter* filter;
        Rect rect;
    };

    explicit Queue(nexo::Device* device) : Object(KIND_QUEUE), m_device(device) {}

    void attach(Filter* filter, const Rect& rect) { m_entries.push_back({filter, rect}); }
    // Removes every entry of `filter`; false when there was none.
    bool detach(const Filter* filter);
    // Enqueues every entry's filter in order; `timeMs` accumulates device time.
    void execute(float* timeMs);

    nexo::Device* device() const { return m_device; }
    const std::vector<Entry>& entries() const { return m_entries; }

private:
    nexo::Device* m_device;
    std::vector<Entry> m_entries;
};

} // namespace kel
