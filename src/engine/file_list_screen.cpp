/*
 * Checks the file lists of an open zipdb against caps on size and entry count and against reserved
 * names. screen_file_lists opens each "modules/" member through open_file_list, and FileInfoParser
 * pulls the bytes through CappedListReader while a callback checks the entries. A FileListRefused
 * from either side ends the whole screening; another std::runtime_error ends only the list at
 * hand.
 */
#include "engine/file_list_screen.h"

#include <algorithm>
#include <utility>

#include "engine/file_info_parser.h"
#include "platform/path.h"

namespace orn::Updater {

CappedListReader::CappedListReader(std::unique_ptr<Reader> inner, std::string source,
                                   uint64_t declared, uint64_t limit)
    : inner_(std::move(inner)), source_(std::move(source)), limit_(limit) {
    // Refuses before a byte is read. A declared size that is too low is caught by the count in
    // read.
    if (declared > limit_) refuse();
}

uint32_t CappedListReader::read(void* buffer, uint32_t n) {
    // One byte past the cap is enough to know; no more is inflated.
    const uint64_t room = limit_ - read_ + 1;
    // With limit_ 10 and read_ 8, room is 3: getting all 3 bytes makes 11 and refuses, while a
    // list of exactly 10 bytes passes.
    const uint32_t got = inner_->read(buffer, uint32_t(std::min<uint64_t>(n, room)));
    read_ += got;
    if (read_ > limit_) refuse();
    return got;
}

void CappedListReader::refuse() const {
    throw FileListRefused(source_ + ": file list larger than " + std::to_string(limit_) +
                          " bytes inflated, the most accepted");
}

std::unique_ptr<Reader> open_file_list(UnzipFile& zipdb, const std::string& member,
                                       const FileListLimits& limits) {
    auto reader = std::make_unique<UnzipReader>(zipdb, member, 0);
    const uint64_t declared = reader->declared_size();
    return std::make_unique<CappedListReader>(std::move(reader), member, declared,
                                              limits.list_bytes);
}

void refuse_reserved_name(const std::string& name, const std::string& source) {
    if (std::string why = reserved_name_problem(name); !why.empty())
        throw FileListRefused("invalid file name in " + source + ": " + name + " is " + why);
}

void screen_file_lists(UnzipFile& zipdb, const FileListLimits& limits) {
    // Lives outside the loop because the cap applies to the sum over all lists.
    uint64_t entries = 0;
    for (const std::string& member : zipdb.member_names()) {
        if (member.rfind("modules/", 0) != 0) continue;
        try {
            std::unique_ptr<Reader> list = open_file_list(zipdb, member, limits);
            FileInfoParser parser(
                [&](const FileInfoParser::Info& info) {
                    if (++entries > limits.entries) {
                        throw FileListRefused(
                            member + ": the version's file lists hold more than " +
                            std::to_string(limits.entries) + " entries, the most accepted");
                    }
                    refuse_reserved_name(info.filename, member);
                },
                member);
            parser.parse(*list);
        } catch (const FileListRefused&) {
            // Must come before the next handler: FileListRefused is a std::runtime_error and would
            // be swallowed there.
            throw;
        } catch (const std::runtime_error&) {
            // Not a list: reported when a part that is used is read.
        }
    }
}

}  // namespace orn::Updater
