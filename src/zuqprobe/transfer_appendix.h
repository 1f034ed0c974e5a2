// The last section of the log: where the time of the run's requests went, which address each
// reached, how fast the transfer moved and whether this machine's clock agrees with the
// service's. It is written after everything else, and only when a request was recorded.
//
// Per request one line: method, host, path (its secrets masked, zuq/shown_text.h), status or
// error, remote address, the time of each phase on its own (not counting the phases before it)
// in milliseconds, body bytes sent and received, the server's Date. The part uploads of a multipart
// upload are summed up instead of listed: their count, the median, 95th percentile (nearest rank)
// and maximum of each phase, and the five slowest.
#ifndef ZUQPROBE_TRANSFER_APPENDIX_H_
#define ZUQPROBE_TRANSFER_APPENDIX_H_

#include <string>
#include <vector>

#include "zuq/io.h"
#include "zuqprobe/transfer_records.h"

namespace zuqprobe {

inline constexpr char kTransferAppendixBanner[] =
    "************************* \t 传输详情 \t *************************";

// A skew beyond this makes the service refuse signed requests (RequestTimeTooSkewed).
inline constexpr int kMaxClockSkewSeconds = 15 * 60;

// The section as UTF-8 text with "\r\n" line ends, led by an empty line and the banner; empty
// when no group holds a request.
std::string transferAppendixText(const std::vector<RecordedGroup>& groups);

// Appends the section for `records` to the run's log, converted to the run's code page;
// nothing when the records are null or hold no request.
void writeTransferAppendix(const Run& run, const TransferRecords* records);

}  // namespace zuqprobe

#endif  // ZUQPROBE_TRANSFER_APPENDIX_H_
