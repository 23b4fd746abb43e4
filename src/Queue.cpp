// Command queues: entries, detaching and execution.
#include "Queue.h"

#include "Filter.h"

#include <algorithm>

namespace kel {

bool Queue::detach(const Filter* filter)
{
    // remove_if moves the kept entries forward in their order and returns the new end; the entries
    // of `filter` left past it are erased below.
    auto end = std::remove_if(m_entries.begin(), m_entries.end(),
                              [filter](const Entry& entry) { return entry.filter == filter; });
    // Compared before the erase, because afterwards `end` equals the vector's end.
    bool found = end != m_entries.end();
    m_entries.erase(end, m_entries.end());
    return found;
}

void Queue::execute(float* timeMs)
{
    // Entries run in attach order, so a filter attached twice is enqueued twice.
    for (const Entry& entry : m_entries)
        entry.filter->enqueue(entry.rect, timeMs);
}

} // namespace kel
