#include "dnssd/filter.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace envio::dnssd {

namespace {

using net::FilterStep;
namespace bpf = net::bpf;

// Questions and labels of a name read before the program gives up and lets the datagram through:
// the queries of a busy link hold one to three questions of two to four labels before a pointer.
constexpr int kQuestions = 4;
constexpr int kLabels = 6;
// Where the program keeps the question count.
constexpr std::uint32_t kCountSlot = 0;

// A program with forward jumps to labels, resolved at the end.
class Program {
public:
    static constexpr int kNext = -1;

    int label() {
        at_.push_back(-1);
        return static_cast<int>(at_.size()) - 1;
    }
    void place(int label) { at_[static_cast<std::size_t>(label)] = static_cast<int>(steps_.size()); }
    void op(std::uint16_t code, std::uint32_t k = 0) { add({code, 0, 0, k}, kNext, kNext); }
    void jump(std::uint16_t condition, std::uint32_t k, int yes, int no) {
        add({static_cast<std::uint16_t>(bpf::jmp | condition | bpf::k), 0, 0, k}, yes, no);
    }
    void always(int to) { add({bpf::jmp | bpf::ja, 0, 0, 0}, to, kNext); }
    void keep() { op(bpf::ret | bpf::k, bpf::kWhole); }
    void drop() { op(bpf::ret | bpf::k, 0); }
    // A return right after a test, taken when the test holds or when it fails.
    void keepIf(std::uint16_t condition, std::uint32_t k) {
        const int past = label();
        jump(condition, k, kNext, past);
        keep();
        place(past);
    }
    void dropIf(std::uint16_t condition, std::uint32_t k) {
        const int past = label();
        jump(condition, k, kNext, past);
        drop();
        place(past);
    }
    void dropUnless(std::uint16_t condition, std::uint32_t k) {
        const int past = label();
        jump(condition, k, past, kNext);
        drop();
        place(past);
    }

    // Empty if a jump reaches further than the code can say.
    std::vector<FilterStep> finish() const {
        std::vector<FilterStep> out = steps_;
        for (std::size_t i = 0; i < out.size(); ++i) {
            auto distance = [&](int to) -> std::optional<std::uint32_t> {
                if (to == kNext) return 0;
                const int target = at_[static_cast<std::size_t>(to)];
                if (target <= static_cast<int>(i)) return std::nullopt;
                return static_cast<std::uint32_t>(target - static_cast<int>(i) - 1);
            };
            const auto yes = distance(targets_[i].first);
            const auto no = distance(targets_[i].second);
            if (!yes || !no) return {};
            if (out[i].code == (bpf::jmp | bpf::ja)) {
                out[i].k = *yes;
            } else if ((out[i].code & 0x07) == bpf::jmp) {
                if (*yes > 255 || *no > 255) return {};
                out[i].jt = static_cast<std::uint8_t>(*yes);
                out[i].jf = static_cast<std::uint8_t>(*no);
            }
        }
        return out;
    }

private:
    void add(FilterStep step, int yes, int no) {
        steps_.push_back(step);
        targets_.emplace_back(yes, no);
    }
    std::vector<FilterStep> steps_;
    std::vector<std::pair<int, int>> targets_;
    std::vector<int> at_;
};

bool letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The first label of a name, its length byte and up to seven bytes, as two words to compare a
// question's first eight bytes with: `orMask` folds the case of letters, `andMask` keeps only the
// label's own bytes.
struct FirstLabel {
    unsigned length = 0;
    std::array<std::uint32_t, 2> value{}, orMask{}, andMask{};
};

FirstLabel firstLabel(const Name& name) {
    FirstLabel f;
    f.length = static_cast<unsigned char>(name[0]);
    for (unsigned p = 0; p < 8; ++p) {
        const unsigned shift = 24 - 8 * (p % 4);
        if (p > f.length || p >= name.size()) continue;
        const auto c = static_cast<unsigned char>(name[p]);
        const std::uint32_t fold = p > 0 && letter(c) ? 0x20 : 0;
        f.value[p / 4] |= static_cast<std::uint32_t>(c | fold) << shift;
        f.orMask[p / 4] |= fold << shift;
        f.andMask[p / 4] |= 0xffu << shift;
    }
    return f;
}

}  // namespace

std::vector<FilterStep> questionFilter(const Zone& z) {
    std::vector<FirstLabel> ours;
    for (const Name* n : {&z.enumeration, &z.service, &z.instance, &z.host})
        if (!n->empty() && (*n)[0] != 0) ours.push_back(firstLabel(*n));

    Program p;
    // The header: a plain query with questions and no authority records.
    p.op(bpf::ld | bpf::h | bpf::abs, 2);
    p.dropIf(bpf::jset, kFlagResponse | kOpcodeMask | kRcodeMask);
    p.op(bpf::ld | bpf::h | bpf::abs, 8);
    p.dropUnless(bpf::jeq, 0);
    p.op(bpf::ld | bpf::h | bpf::abs, 4);
    p.op(bpf::st, kCountSlot);
    p.dropIf(bpf::jeq, 0);
    p.op(bpf::ldx | bpf::w | bpf::imm, 12);
    for (int q = 0; q < kQuestions; ++q) {
        // X is at the question's name.
        p.op(bpf::ld | bpf::b | bpf::ind, 0);
        p.keepIf(bpf::jset, 0xc0);
        for (const FirstLabel& f : ours) {
            const int other = p.label();
            p.op(bpf::ld | bpf::b | bpf::ind, 0);
            p.jump(bpf::jeq, f.length, Program::kNext, other);
            for (unsigned word = 0; word < (f.length >= 4 ? 2u : 1u); ++word) {
                p.op(bpf::ld | bpf::w | bpf::ind, 4 * word);
                p.op(bpf::alu | bpf::orr | bpf::k, f.orMask[word]);
                p.op(bpf::alu | bpf::andd | bpf::k, f.andMask[word]);
                p.jump(bpf::jeq, f.value[word], Program::kNext, other);
            }
            p.keep();
            p.place(other);
        }
        // Not ours: past the rest of the name in place, and its type and class.
        const int root = p.label(), pointer = p.label(), next = p.label();
        for (int l = 0; l < kLabels; ++l) {
            p.op(bpf::ld | bpf::b | bpf::ind, 0);
            p.jump(bpf::jeq, 0, root, Program::kNext);
            p.jump(bpf::jset, 0xc0, pointer, Program::kNext);
            p.op(bpf::alu | bpf::add | bpf::x);
            p.op(bpf::alu | bpf::add | bpf::k, 1);
            p.op(bpf::misc | bpf::tax);
        }
        p.keep();
        p.place(root);
        p.op(bpf::misc | bpf::txa);
        p.op(bpf::alu | bpf::add | bpf::k, 1 + 4);
        p.op(bpf::misc | bpf::tax);
        p.always(next);
        p.place(pointer);
        p.op(bpf::misc | bpf::txa);
        p.op(bpf::alu | bpf::add | bpf::k, 2 + 4);
        p.op(bpf::misc | bpf::tax);
        p.place(next);
        // Every question read, none ours; or more of them than the program reads.
        p.op(bpf::ld | bpf::mem, kCountSlot);
        if (q + 1 < kQuestions) {
            p.dropUnless(bpf::jgt, static_cast<std::uint32_t>(q + 1));
        } else {
            p.keepIf(bpf::jgt, static_cast<std::uint32_t>(q + 1));
            p.drop();
        }
    }
    return p.finish();
}

}  // namespace envio::dnssd
