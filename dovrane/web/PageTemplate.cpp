/*
 * Expands a page template's "#NAME#" tags into HTML for one request, described by a PAGECONTEXT of
 * settings, profile snapshot, categories and selections. Each range of text goes through two
 * steps. GatherTags first notes which tags occur and fills m_gathered with values and kept or cut
 * sections, only for those tags. Emit then makes one pass that appends text, values and sections.
 * ExpandText finds a category loop and a profile loop before the pass; when Emit reaches one,
 * ExpandLoop sets the outer m_gathered aside, expands the body once per category or profile with
 * m_nCategory or m_nProfile set to that index, and puts the outer state back.
 */
#include "dovrane/web/PageTemplate.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "common/PathUtils.h"
#include "common/TextUtils.h"
#include "common/UrlCodec.h"
#include "dovrane/threads/LaunchItem.h"
#include "dovrane/threads/ZBProjectRunItemData.h"
#include "dovrane/web/PageRefresh.h"
#include "platform/base/Clock.h"
#include "platform/base/TextConvert.h"

namespace {

// Page paths used as link targets; PageLink adds SHOWPROFILE only when the current page is one of
// the last three.
const char16_t kStatusPage[] = u"/status.htm";
const char16_t kProfilePage[] = u"/profile.htm";
const char16_t kFormPage[] = u"/profileform.htm";
const char16_t kLogFilePage[] = u"/logfile.htm";
// Compared with the sync program's build number: any build below it keeps the
// #IF_NOT_REQUIRED_VERSION# section.
const int kRequiredVersion = 20140000;

// HTML-escaped for text and for attribute values in either quote; "#" too, so no inserted text
// can form a tag that a later step would expand.
CString Html(const CString& text) {
    CString escaped = HtmlEscape(text);
    // Must come before the apostrophe step: "&#39;" holds a "#" that this replacement would turn
    // into "&&#35;39;".
    escaped.Replace(u"#", u"&#35;");
    escaped.Replace(u"'", u"&#39;");
    return escaped;
}

// For query values; the command names in CommandLink are appended without it.
CString Encoded(const CString& text) {
    return CString(UrlEncode(text).c_str());
}

// Callers pass ints and bit tests that convert to bool, so any nonzero value gives "checked".
CString Checked(bool set) {
    return set ? CString(u"checked") : CString();
}

CString Number(int value) {
    return IntToString(value);
}

CString Shortened(const CString& path, int maxChars) {
    // Copies the characters and the terminating null, so ShortenPath gets a writable
    // null-terminated buffer; the result is read back from it up to its null.
    std::vector<char16_t> buffer(path.GetString(), path.GetString() + path.GetLength() + 1);
    ShortenPath(buffer.data(), maxChars);
    return CString(buffer.data());
}

// The positions of the breaks, in the coordinates of the unwrapped text.
std::vector<int> BreakPoints(const CString& text, int n) {
    std::vector<int> points;
    // Without this, n of 0 would leave the position where it is and the loop would never end.
    if (n <= 0) return points;
    auto isBreak = [&](int at) { return text[at] == u' ' || text[at] == u'-'; };
    int position = n;
    while (position < text.GetLength()) {
        int found = -1;
        for (int k = 0; k <= 5 && found < 0 && position + k < text.GetLength(); ++k) {
            if (isBreak(position + k)) found = position + k;
        }
        for (int k = 1; k <= 5 && found < 0 && position - k >= 0; ++k) {
            if (isBreak(position - k)) found = position - k;
        }
        if (found < 0) found = position;
        // The backward search can land on the last break again (at 8 above it finds the space at
        // 4). Falling back to the position keeps the points strictly rising, since the position is
        // always past the last break.
        if (!points.empty() && found <= points.back()) found = position;
        points.push_back(found);
        // The next break is measured from the one chosen, not from the ideal position.
        position = found + n;
    }
    return points;
}

// The run states whose #IF_PROFILE_STATUSACTIVE# section is kept; every other state, 0, 4, 5 and 7
// among them, takes the non-active section.
bool IsActiveState(int state) {
    return state == 1 || state == 2 || state == 3 || state == 6;
}

}  // namespace

// Both indexes start at the selection; the loops change them for the length of a body and restore
// them afterwards.
CPageTemplate::CPageTemplate(const PAGECONTEXT& context)
    : m_context(context), m_nProfile(context.nSelectedProfile), m_nCategory(context.nSelectedCategory) {}

void CPageTemplate::Expand(const CString& page, std::u16string& out) {
    const std::u16string& units = page.GetStdString();
    // Only this top-level call lets a category loop be found; loop bodies are expanded with
    // categories false.
    ExpandText(units, 0, units.size(), true, out);
}

CString CPageTemplate::Expand(const CString& page) {
    std::u16string out;
    Expand(page, out);
    return CString(std::move(out));
}

// The first loop of its kind in [from, to), or none (start npos) when its end tag is missing.
CPageTemplate::LOOP CPageTemplate::FindLoop(const std::u16string& units, size_t from, size_t to,
                                            bool profiles) {
    const std::u16string_view start = profiles ? kProfileLoop : kCategoryLoop;
    const std::u16string_view end = profiles ? kProfileLoopEnd : kCategoryLoopEnd;
    // Fields in order: start tag position, body start, body end (the end tag's position), and the
    // position after the end tag.
    LOOP loop{std::u16string::npos, 0, 0, 0, profiles};
    size_t at = units.find(start, from);
    // find searches past to, so both tags are checked to lie wholly inside the range.
    if (at == std::u16string::npos || at + start.size() > to) return loop;
    // The first end tag after the start closes the loop, so a loop of the same kind nested in the
    // body cannot be paired.
    size_t close = units.find(end, at);
    if (close == std::u16string::npos || close + end.size() > to) return loop;
    return {at, at + start.size(), close, close + end.size(), profiles};
}

// A profile loop inside the category loop is that loop's own: it lists each category's profiles.
void CPageTemplate::ExpandText(const std::u16string& units, size_t from, size_t to, bool categories,
                               std::u16string& out) {
    std::vector<LOOP> loops;
    // Inside a loop body no category loop is looked for; a category loop there stays as text.
    LOOP categoryLoop = categories ? FindLoop(units, from, to, false) : LOOP{std::u16string::npos};
    LOOP profileLoop = FindLoop(units, from, to, true);
    // A nested profile loop is not listed at this level; it is found again when each category body
    // is expanded, and ExpandProfileLoop then filters by that category.
    bool nested = categoryLoop.start != std::u16string::npos && profileLoop.start != std::u16string::npos &&
                  profileLoop.start > categoryLoop.start && profileLoop.start < categoryLoop.bodyEnd;
    if (profileLoop.start != std::u16string::npos && !nested) loops.push_back(profileLoop);
    if (categoryLoop.start != std::u16string::npos) loops.push_back(categoryLoop);
    // Emit meets the loops in text order and only moves forward through this list.
    std::sort(loops.begin(), loops.end(), [](const LOOP& a, const LOOP& b) { return a.start < b.start; });
    // A loop that starts inside the other one's body is left as text, as it was before loops.
    if (loops.size() == 2 && loops[1].start < loops[0].end) loops.pop_back();
    // Tags inside loop bodies are scanned too. Their values at this level go unused, since each
    // loop pass gathers afresh.
    GatherTags(units, from, to);
    Emit(units, from, to, loops, out);
}

void CPageTemplate::ExpandLoop(const std::u16string& units, const LOOP& loop, std::u16string& out) {
    // The body passes overwrite m_gathered. Without moving the outer state back, tags after the
    // loop would get the last pass's values.
    GATHERED outer = std::move(m_gathered);
    if (loop.profiles) {
        ExpandProfileLoop(units, loop.bodyStart, loop.bodyEnd, out);
    } else {
        ExpandCategoryLoop(units, loop.bodyStart, loop.bodyEnd, out);
    }
    m_gathered = std::move(outer);
}

void CPageTemplate::ExpandProfileLoop(const std::u16string& units, size_t from, size_t to,
                                      std::u16string& out) {
    int saved = m_nProfile;
    // At top level this is the selected category; inside a category loop it is the loop's own.
    // With none, every profile is listed.
    const CString* category = CurrentCategory();
    for (int i = 0; m_context.pSnapshot && i < m_context.pSnapshot->GetSize(); ++i) {
        const CZBProjectRunItemData& item = (*m_context.pSnapshot)[i];
        if (category && item.GetLaunchItem().m_strCategory.CompareNoCase(*category) != 0) continue;
        // The index is the snapshot position, not a count of listed profiles, so #PROFILE_COUNTER#
        // can skip numbers when a category filters some out.
        m_nProfile = i;
        ExpandText(units, from, to, false, out);
    }
    m_nProfile = saved;
}

void CPageTemplate::ExpandCategoryLoop(const std::u16string& units, size_t from, size_t to,
                                       std::u16string& out) {
    int saved = m_nCategory;
    // No category list gives zero passes, so the loop yields nothing.
    int count = m_context.pCategories ? static_cast<int>(m_context.pCategories->size()) : 0;
    for (int i = 0; i < count; ++i) {
        m_nCategory = i;
        ExpandText(units, from, to, false, out);
    }
    m_nCategory = saved;
}

// Works on a finished CString, not through Emit. "A#S#xy#E#B" with start "#S#" and end "#E#"
// becomes "AxyB" when kept and "AB" when cut. It returns the number of pairs handled.
int CPageTemplate::KeepSection(CString& text, LPCWSTR start, LPCWSTR end, bool keep) {
    int startLength = CString(start).GetLength();
    int endLength = CString(end).GetLength();
    int count = 0;
    int from = text.Find(start);
    while (from >= 0) {
        int to = text.Find(end, from + startLength);
        // A start tag without an end stops the whole scan, so later pairs stay untouched.
        if (to < 0) break;
        CString inner = keep ? text.Mid(from + startLength, to - from - startLength) : CString();
        text = text.Left(from) + inner + text.Mid(to + endLength);
        ++count;
        // Searching again after the kept text means a start tag inside it is not handled.
        from = text.Find(start, from + inner.GetLength());
    }
    return count;
}

void CPageTemplate::WrapText(CString& text, int n) {
    std::vector<int> points = BreakPoints(text, n);
    // Inserting from the last point backwards keeps earlier positions valid, since each "<br>"
    // shifts everything after it by 4.
    for (auto at = points.rbegin(); at != points.rend(); ++at) text.Insert(*at, u"<br>");
}

CString CPageTemplate::WrapEscaped(const CString& text, int n) {
    CString result;
    int from = 0;
    for (int at : BreakPoints(text, n)) {
        // Breaks are found on the raw text and each piece is escaped on its own. Entities then
        // never count towards n, and the "<br>" itself is not escaped.
        result += Html(text.Mid(from, at - from)) + u"<br>";
        from = at;
    }
    return result + Html(text.Mid(from));
}

std::array<CPageTemplate::SECTION, 7> CPageTemplate::StatusSections(int runState) {
    // With no profile every status section is cut. With one, each of the pairs active/non-active
    // and running/not running has exactly one kept.
    bool profile = runState != kNoProfileState;
    bool active = IsActiveState(runState);
    return {
        {{u"#IF_PROFILE_STATUSACTIVE#", u"#END_IF_PROFILE_STATUSACTIVE#", profile && active},
         {u"#IF_PROFILE_STATUSNONACTIVE#", u"#END_IF_PROFILE_STATUSNONACTIVE#", profile && !active},
         {u"#IF_PROFILE_STATUSRUNNING#", u"#END_IF_PROFILE_STATUSRUNNING#", profile && runState == 4},
         {u"#IF_PROFILE_STATUSNOTRUNNING#", u"#END_IF_PROFILE_STATUSNOTRUNNING#", profile && runState != 4},
         {u"#IF_PROFILE_STATUSNOTAVAIL#", u"#END_IF_PROFILE_STATUSNOTAVAIL#", profile && runState == 7},
         {u"#IF_PROFILE_STATUSDISABLED#", u"#END_IF_PROFILE_STATUSDISABLED#", profile && runState == 0},
         {u"#IF_PROFILE_STATUSERROR#", u"#END_IF_PROFILE_STATUSERROR#", profile && runState == 5}}};
}

// Applies the status sections directly to a text through KeepSection, outside the gathered pass.
void CPageTemplate::KeepStatusSections(CString& text, int runState) {
    for (const SECTION& section : StatusSections(runState))
        KeepSection(text, section.start, section.end, section.keep);
}

const CZBProjectRunItemData* CPageTemplate::CurrentProfile() const {
    // Null also for the -1 of "none selected"; the Gather steps treat null as "no profile" and
    // fall back to empty values.
    if (!m_context.pSnapshot || m_nProfile < 0 || m_nProfile >= m_context.pSnapshot->GetSize())
        return nullptr;
    return &(*m_context.pSnapshot)[m_nProfile];
}

const CString* CPageTemplate::CurrentCategory() const {
    // Null when no category is selected or the index is out of range; ExpandProfileLoop then does
    // not filter.
    if (!m_context.pCategories || m_nCategory < 0 ||
        m_nCategory >= static_cast<int>(m_context.pCategories->size()))
        return nullptr;
    return &(*m_context.pCategories)[static_cast<size_t>(m_nCategory)];
}

CString CPageTemplate::PageLink() const {
    // The comparisons below work on the escaped path, which equals the plain one for these
    // constant paths.
    CString link = Html(m_context.strPage);
    bool showsProfile = link == kProfilePage || link == kFormPage || link == kLogFilePage;
    const CZBProjectRunItemData* selected = nullptr;
    // Uses the context's selection, not m_nProfile, so links inside a loop still point at the page
    // as selected.
    if (m_context.pSnapshot && m_context.nSelectedProfile >= 0 &&
        m_context.nSelectedProfile < m_context.pSnapshot->GetSize())
        selected = &(*m_context.pSnapshot)[m_context.nSelectedProfile];
    if (showsProfile && selected) link += u"?SHOWPROFILE=" + Encoded(selected->GetName());
    if (m_context.pCategories && m_context.nSelectedCategory >= 0 &&
        m_context.nSelectedCategory < static_cast<int>(m_context.pCategories->size())) {
        // "?" starts the query and "&" continues it. With profile Alpha and category Work selected
        // on "/profile.htm" the link becomes "/profile.htm?SHOWPROFILE=Alpha&CATEGORY=Work".
        link += link.Find(u'?') >= 0 ? u"&CATEGORY=" : u"?CATEGORY=";
        link += Encoded((*m_context.pCategories)[static_cast<size_t>(m_context.nSelectedCategory)]);
    }
    return link;
}

CString CPageTemplate::CommandLink(LPCWSTR command, const CString& value) const {
    CString link = PageLink();
    link += link.Find(u'?') >= 0 ? u"&" : u"?";
    // On "/status.htm" with nothing selected, CommandLink(u"RUN", u"ALL") gives
    // "/status.htm?RUN=ALL".
    return link + command + u"=" + Encoded(value);
}

bool CPageTemplate::HasStatusSections() const {
    // Only start tags are checked. GatherTags can then skip building the sections when none occur.
    for (const char16_t* tag :
         {u"#IF_PROFILE_STATUSACTIVE#", u"#IF_PROFILE_STATUSNONACTIVE#", u"#IF_PROFILE_STATUSRUNNING#",
          u"#IF_PROFILE_STATUSNOTRUNNING#", u"#IF_PROFILE_STATUSNOTAVAIL#", u"#IF_PROFILE_STATUSDISABLED#",
          u"#IF_PROFILE_STATUSERROR#"}) {
        if (Has(tag)) return true;
    }
    return false;
}

bool CPageTemplate::Has(LPCWSTR tag) const {
    // The present tags come from ScanTags. Put and Keep skip every other tag, so their values are
    // never worked out.
    return m_gathered.present.count(std::u16string(tag)) != 0;
}

// Values are gathered first and put in by the one pass of Emit.
void CPageTemplate::Put(LPCWSTR tag, const CString& value) {
    if (Has(tag)) m_gathered.values[std::u16string(tag)] = value;
}

void CPageTemplate::Put(LPCWSTR tag, const std::function<CString()>& value) {
    // The callable runs only for a present tag, which is why costly or escaped values come as
    // lambdas. It runs inside this call, so lambdas that capture locals by reference still see
    // them alive.
    if (Has(tag)) m_gathered.values[std::u16string(tag)] = value();
}

void CPageTemplate::Set(LPCWSTR tag, const CString& value) {
    // Stores the value even for a tag not scanned in the range. It is for tags that may occur only
    // inside another value, where AppendValue looks them up.
    m_gathered.values[std::u16string(tag)] = value;
}

// Sections are gathered too and cut or kept by the same pass.
void CPageTemplate::Keep(LPCWSTR start, LPCWSTR end, bool keep) {
    // The end tag is kept as a pointer and searched for by Emit; the bool says keep (true) or cut
    // (false).
    if (Has(start)) m_gathered.sections[std::u16string(start)] = {end, keep};
}

// A value that holds tags itself (the run items' HTML carries log links) has them put in, once.
void CPageTemplate::AppendValue(const CString& value, std::u16string& out) const {
    const std::u16string& units = value.GetStdString();
    // Most values hold no "#" and are appended at once.
    if (units.find(u'#') == std::u16string::npos) {
        out += units;
        return;
    }
    size_t at = 0;
    for (;;) {
        size_t open = units.find(u'#', at);
        size_t close = open == std::u16string::npos ? open : units.find(u'#', open + 1);
        if (close == std::u16string::npos) break;
        // Only values are put in here, not sections, and an inserted value is not expanded again.
        auto found = IsTagName(units, open, close)
                         ? m_gathered.values.find(units.substr(open, close - open + 1))
                         : m_gathered.values.end();
        if (found == m_gathered.values.end()) {
            // Not a tag, or no value: text up to the closing "#" is copied and that "#" may open
            // the next tag. In "a#b c#D#", "b c" is skipped and "#D#" is still looked up.
            out.append(units, at, close - at);
            at = close;
            continue;
        }
        out.append(units, at, open - at);
        out += found->second.GetStdString();
        at = close + 1;
    }
    // The rest after the last pair, a lone "#" included.
    out.append(units, at, std::u16string::npos);
}

// One pass over [from, to), appending: each start tag of a gathered section pairs with the
// first of its end tags after it (one without an end stays); a kept section loses both tags, a
// cut one everything up to its end; each tag with a value gives way to it; the loops expand in
// their places.
void CPageTemplate::Emit(const std::u16string& units, size_t from, size_t to, const std::vector<LOOP>& loops,
                         std::u16string& out) {
    // A kept section's end tag is recorded when its start is met and dropped when the pass reaches
    // that position.
    std::vector<std::pair<size_t, size_t>> endsToDrop;  // end tags of kept sections: at, length
    auto nextLoop = loops.begin();
    size_t at = from;
    for (;;) {
        size_t open = units.find(u'#', at);
        size_t close =
            open == std::u16string::npos || open >= to ? std::u16string::npos : units.find(u'#', open + 1);
        // A tag must close before to; anything after the last one is appended at the end.
        if (close == std::u16string::npos || close >= to) break;
        while (nextLoop != loops.end() && nextLoop->start < open) ++nextLoop;
        if (nextLoop != loops.end() && nextLoop->start == open) {
            out.append(units, at, open - at);
            ExpandLoop(units, *nextLoop, out);
            // The pass resumes after the loop's end tag; the body was handled by ExpandLoop alone.
            at = nextLoop->end;
            ++nextLoop;
            continue;
        }
        auto drop = std::find_if(endsToDrop.begin(), endsToDrop.end(),
                                 [&](const auto& end) { return end.first == open; });
        if (drop != endsToDrop.end()) {
            out.append(units, at, open - at);
            // drop->second is the end tag's length, so just the tag is skipped and the text after
            // it follows.
            at = open + drop->second;
            endsToDrop.erase(drop);
            continue;
        }
        // In "color:#fff #HOME#", "fff " is not a tag name, so the pass copies up to the second
        // "#" and continues there, where "#HOME#" is found.
        if (!IsTagName(units, open, close)) {
            out.append(units, at, close - at);
            at = close;
            continue;
        }
        std::u16string_view tag(units.data() + open, close - open + 1);
        auto section = m_gathered.sections.find(std::u16string(tag));
        // The end is the first occurrence after the start tag. One past to, or none, makes the
        // start an ordinary tag, which stays as text when it has no value.
        size_t end = section == m_gathered.sections.end() ? std::u16string::npos
                                                          : units.find(section->second.first, close + 1);
        if (end != std::u16string::npos && end < to) {
            out.append(units, at, open - at);
            size_t endLength = std::char_traits<char16_t>::length(section->second.first);
            if (section->second.second) {
                endsToDrop.emplace_back(end, endLength);
                // Kept: the start tag goes and the inner text is scanned on, so its tags and loops
                // expand.
                at = close + 1;
            } else {
                // Cut: the pass jumps past the end tag, and loops that begin inside the cut text
                // are passed over so they never expand.
                at = end + endLength;
                while (nextLoop != loops.end() && nextLoop->start < at) ++nextLoop;
            }
            continue;
        }
        auto value = m_gathered.values.find(std::u16string(tag));
        if (value == m_gathered.values.end()) {
            // A tag with neither section nor value stays in the output as it is.
            out.append(units, at, close - at);
            at = close;
            continue;
        }
        out.append(units, at, open - at);
        AppendValue(value->second, out);
        at = close + 1;
    }
    if (at < to) out.append(units, at, to - at);
}

bool CPageTemplate::IsTagName(const std::u16string& units, size_t open, size_t close) {
    // "##" gives no name. Lowercase letters fail too, so colors like "#fff" and anchors like
    // "#top" pass through as text.
    if (close <= open + 1) return false;
    for (size_t i = open + 1; i < close; ++i) {
        char16_t ch = units[i];
        if (!((ch >= u'A' && ch <= u'Z') || (ch >= u'0' && ch <= u'9') || ch == u'_' || ch == u'-'))
            return false;
    }
    return true;
}

// Every "#NAME#" of [from, to), so that each step touches only the tags that occur.
void CPageTemplate::ScanTags(const std::u16string& units, size_t from, size_t to) {
    size_t open = units.find(u'#', from);
    while (open != std::u16string::npos && open < to) {
        size_t close = units.find(u'#', open + 1);
        if (close == std::u16string::npos || close >= to) break;
        if (IsTagName(units, open, close)) {
            // Builds the tag text, both "#" included, straight from the range.
            m_gathered.present.emplace(units, open, close - open + 1);
            open = units.find(u'#', close + 1);
        } else {
            // The closing "#" of a non-tag may open the next tag, as in Emit.
            open = close;
        }
    }
}

void CPageTemplate::GatherTags(const std::u16string& units, size_t from, size_t to) {
    // Each range starts with empty gathered state; ExpandLoop has already set the outer one aside.
    m_gathered.present.clear();
    m_gathered.values.clear();
    m_gathered.sections.clear();
    ScanTags(units, from, to);
    GatherClientSections();
    // Must come before GatherFormValues and GatherProfileValues. It adds the box's own tags to the
    // present set, and the Puts in those steps skip any tag not present.
    GatherNameBox();
    GatherCategoryValues();
    GatherCommandLinks();
    GatherEngineSections();
    GatherErrorValues();
    GatherFormValues();
    GatherProfileValues();
    const CZBProjectRunItemData* item = CurrentProfile();
    if (HasStatusSections()) {
        // The current profile's run state picks the sections; without a profile every one of them
        // is cut.
        for (const SECTION& section : StatusSections(item ? item->GetRunState() : kNoProfileState))
            Keep(section.start, section.end, section.keep);
    }
    GatherSelectedCategorySections();
    GatherSettingsValues();
    GatherEngineValues();
    GatherScriptValues();
    GatherFileValues();
    GatherPageValues();
}

void CPageTemplate::GatherClientSections() {
    bool local = m_context.bLocalClient;
    // A current profile means an edit form, so #IF_FORM_ACTIONADD# is kept only without one.
    bool edit = CurrentProfile() != nullptr;
    Keep(u"#IF_LOCAL_CLIENT#", u"#END_IF_LOCAL_CLIENT#", local);
    Keep(u"#IF_NOT_LOCAL_CLIENT#", u"#END_IF_NOT_LOCAL_CLIENT#", !local);
    Keep(u"#IF_LOCAL_CLIENT_OR_EDIT#", u"#END_IF_LOCAL_CLIENT_OR_EDIT#", local || edit);
    Keep(u"#IF_NOT_LOCAL_CLIENT_OR_EDIT#", u"#END_IF_NOT_LOCAL_CLIENT_OR_EDIT#", !(local || edit));
    Keep(u"#IF_FORM_ACTIONADD#", u"#ENDIF_FORM_ACTIONADD#", !edit);
}

// The box holds tags of its own, which the pass puts in as the box's value goes in.
void CPageTemplate::GatherNameBox() {
    // Put before the early return, so this value does not depend on the box.
    Put(u"#ONCLICK_REFRESH#", u" window.setTimeout(\"CheckRefresh(true)\", 500);");
    if (!Has(u"#PROFILE_NAME_BOX#")) return;
    // With a profile the name shows disabled and goes in a hidden field; without one the name can
    // be typed or picked with the browse button.
    CString box =
        CurrentProfile()
            ? CString(
                  u"<input type=\"#PROFILE_NAME_ENTRY_TYPE#\" name=\"showonly\" value=\"#PROFILE_NAME#\" "
                  u"disabled size='80'> <input type=\"hidden\" name=\"profile\" value=\"#PROFILE_NAME#\"> ")
            : CString(
                  u"<input type=\"#PROFILE_NAME_ENTRY_TYPE#\" id=\"profileinput\" name=\"profileinput\" "
                  u"value=\"#PROFILE_NAME#\" size='80'> <input type=\"BUTTON\" OnClick=\"openbrowsewin();\" "
                  u"VALUE=\"Select Profile ...\"> <input type=\"hidden\" id=\"profile\" name=\"profile\" "
                  u"value=\"#PROFILE_NAME#\">");
    // Marks the box's tags present so later steps fill them; AppendValue puts them in when the box
    // is emitted.
    ScanTags(box.GetStdString(), 0, static_cast<size_t>(box.GetLength()));
    Set(u"#PROFILE_NAME_BOX#", box);
}

void CPageTemplate::GatherCategoryValues() {
    const CString* category = CurrentCategory();
    // Without a current category the name is empty, so the category links carry an empty CATEGORY
    // value.
    CString name = category ? *category : CString();
    Put(u"#CATEGORY_NAME#", [&] { return CString(Html(name)); });
    Put(u"#SHOW_CATEGORY_COMMAND#",
        [&] { return CString(Html(m_context.strPage) + u"?CATEGORY=" + Encoded(name)); });
    // Adding from a category opens the form with that category and REF set to the current page.
    CString add = CString(kFormPage) + u"?CATEGORY=" + Encoded(name) + u"&REF=" + Encoded(m_context.strPage);
    Put(u"#ADD_COMMAND#", add);
}

void CPageTemplate::GatherCommandLinks() {
    static const struct {
        const char16_t* tag;
        const char16_t* command;
        const char16_t* value;
    } kLinks[] = {
        {u"#ENABLE_ALL_COMMAND#", u"ENABLE", u"ALL"}, {u"#DISABLE_ALL_COMMAND#", u"DISABLE", u"ALL"},
        {u"#RUN_ALL_COMMAND_SEQ#", u"RUN", u"SEQ"},   {u"#RUN_ALL_COMMAND#", u"RUN", u"ALL"},
        {u"#STOP_ALL_COMMAND#", u"STOP", u"ALL"},     {u"#LOAD_COMMAND#", u"LOAD", u"ALL"},
        {u"#SAVE_COMMAND#", u"SAVE", u"ALL"},         {u"#SHUTDOWN_COMMAND#", u"SHUTDOWN", u"ALL"},
        {u"#RESTART_COMMAND#", u"RESTART", u"ALL"},
    };
    for (const auto& link : kLinks) {
        // The link is built only for a present tag; CommandLink takes the selection from the
        // context.
        if (Has(link.tag)) Put(link.tag, CommandLink(link.command, link.value));
    }
    // Both entries open the log file page on a file path from the settings.
    CString logView = CString(kLogFilePage) + u"?URL=";
    Put(u"#VIEW_ZBENGINE_LOG#", [&] { return CString(logView + Encoded(m_context.settings.m_strLogPath)); });
    Put(u"#VIEW_ZBENGINE_XML#",
        [&] { return CString(logView + Encoded(m_context.settings.m_strSettingsPath)); });
}

void CPageTemplate::GatherEngineSections() {
    const CEngineSettings& settings = m_context.settings;
    // No snapshot counts as no profiles, so #IF_NOPROFILES# is kept.
    bool empty = !m_context.pSnapshot || m_context.pSnapshot->GetSize() == 0;
    Keep(u"#IF_NOSAVE#", u"#END_IF_NOSAVE#", !settings.m_bSaved);
    Keep(u"#IF_NODB#", u"#END_IF_NODB#", m_context.bDatabaseMissing);
    Keep(u"#IF_NOPROFILES#", u"#END_IF_NOPROFILES#", empty);
    Keep(u"#IF_NOZB#", u"#END_IF_NOZB#", settings.m_nSyncProgramMissing != 0);
    Keep(u"#IF_NOT_REQUIRED_VERSION#", u"#END_IF_NOT_REQUIRED_VERSION#",
         settings.m_nSyncProgramBuild < kRequiredVersion);
    Keep(u"#IF_NEWINSTALL#", u"#END_IF_NEWINSTALL#", m_context.bShowNewInstall);
    Keep(u"#IF_ENGINE_ERROR#", u"#END_IF_ENGINE_ERROR#", !m_context.strEngineError.IsEmpty());
    Put(u"#ENGINE_ERROR#", [&] { return CString(Html(m_context.strEngineError)); });
}

void CPageTemplate::GatherErrorValues() {
    bool error = !m_context.strErrorText.IsEmpty();
    // The status page, with the selected category when it is in range.
    CString home = CString(kStatusPage);
    if (m_context.nSelectedCategory >= 0 && m_context.pCategories &&
        m_context.nSelectedCategory < static_cast<int>(m_context.pCategories->size()))
        home += u"?CATEGORY=" +
                Encoded((*m_context.pCategories)[static_cast<size_t>(m_context.nSelectedCategory)]);
    Put(u"#HOME#", home);
    // The return page is escaped; home is built from a constant and encoded parts only.
    Put(u"#BACK_AFTERERROR#", m_context.strReturnPage.IsEmpty() ? home : Html(m_context.strReturnPage));
    Put(u"#ERROR_TEXT#", [&] { return CString(Html(m_context.strErrorText)); });
    Keep(u"#IF_ERROR#", u"#ENDIF_ERROR#", error);
    Keep(u"#IF_NOTERROR#", u"#ENDIF_NOTERROR#", !error);
    Put(u"#SHOW_ALL_CATEGORY_COMMAND#", Html(m_context.strPage));
}

void CPageTemplate::GatherFormValues() {
    bool edit = CurrentProfile() != nullptr;
    // Without a return page the form returns to the status page.
    CString back = m_context.strReturnPage.IsEmpty() ? CString(kStatusPage) : m_context.strReturnPage;
    Put(u"#FORM_ACTION#",
        [&] { return CString(CString(edit ? u"edit.htm?REF=" : u"add.htm?REF=") + Encoded(back)); });
    Put(u"#PROFILE_NAME_ENTRY_TYPE#", u"text");
    Put(u"#PROFILE_NAME_ENTRY_STATUS#", edit ? u"disabled" : u"");
    Put(u"#FORM_TOKEN#", [&] { return CString(Html(m_context.strFormToken)); });
}

void CPageTemplate::GatherProfileValues() {
    const CZBProjectRunItemData* item = CurrentProfile();
    if (!item) {
        GatherNoProfileValues();
        return;
    }
    const CLaunchItem& launch = item->GetLaunchItem();
    // A one-based counter from the snapshot index.
    Put(u"#PROFILE_COUNTER#", Number(m_nProfile + 1));
    Put(u"#PROFILE_NAME_ABBREVIATION#",
        [&] { return CString(WrapEscaped(Shortened(item->GetName(), 60), kWrapAbbreviation)); });
    Put(u"#PROFILE_NAME#", [&] { return CString(Html(item->GetName())); });
    Put(u"#PROFILE_DESCRIPTION_ABBREVIATION#",
        [&] { return CString(WrapEscaped(launch.m_strDescription, kWrapAbbreviation)); });
    Put(u"#PROFILE_DESCRIPTION#", [&] { return CString(Html(launch.m_strDescription)); });
    Put(u"#PROFILE_CATEGORY#", [&] { return CString(Html(launch.m_strCategory)); });
    Put(u"#PROFILE_STATUS#", item->GetStatusText());
    Put(u"#PROFILE_SETTINGS_HTML#", [&] { return CString(item->GetSettingsHtml()); });
    Put(u"#PROFILE_SETTINGS#", [&] { return CString(Html(item->GetSettingsText())); });
    Put(u"#PROFILE_SOURCE#", [&] { return CString(Html(item->GetSource())); });
    Put(u"#PROFILE_TARGET#", [&] { return CString(Html(item->GetTarget())); });
    Put(u"#PROFILE_EXECUTION_METHOD#", [&] { return CString(Html(item->GetExecutionMethod())); });
    // The section is kept only when there is progress HTML to show.
    Keep(u"#IF_PROFILE_DETAILS_EXTRA#", u"#ENDIF_PROFILE_DETAILS_EXTRA#", !item->GetProgressHtml().IsEmpty());
    Put(u"#PROFILE_DETAILS_EXTRA#", [&] { return CString(item->GetProgressHtml()); });
    Put(u"#PROFILE_DETAILS#", [&] { return CString(Html(item->GetDetails())); });
    GatherRunTexts(*item);
    // Also inside the run texts, whose log links hold these tags.
    CString logView = CString(kLogFilePage) + u"?SHOWPROFILE=" + Encoded(item->GetName()) + u"&URL=" +
                      Encoded(item->GetLogFilePath());
    // Both tags get the same link, set unconditionally so the run texts can use them.
    Set(u"#PROFILE_SHOWLOGFILE_COMMAND_SPECIAL#", logView);
    Set(u"#PROFILE_SHOWLOGFILE_COMMAND#", logView);
    GatherLogFileValues(*item);
    GatherProfileLinks(item->GetName());
    GatherScheduleValues(*item);
}

void CPageTemplate::GatherRunTexts(const CZBProjectRunItemData& item) {
    // Inside a profile loop only the selected profile has its history at hand.
    const bool selected = m_nProfile == m_context.nSelectedProfile && m_context.pSelectedLastRuns;
    Put(u"#PROFILE_LASTRUNS#", [this, selected] {
        // Captures this and selected by value; the flag is tested only when the lambda runs.
        CString runs = selected ? *m_context.pSelectedLastRuns : CString();
        // The stored history marks line breaks with "*?*".
        runs.Replace(u"*?*", u"<br>");
        return runs;
    });
    Put(u"#PROFILE_LASTRUN#", item.GetLastRun());
    Put(u"#PROFILE_LASTOKRUN#", [&] { return CString(Html(item.GetLastOkRun())); });
    CString next = item.GetNextRun();
    CString nextRuns = Html(next);
    // Only a real next run gets the further times: the first, then "<br><br>" and the second, then
    // "<br>" before each of the rest. "None", "Manual" and the folder-wait text stand alone.
    if (next != u"None" && next != u"Manual" && next.Find(u"As soon as all folders") < 0) {
        nextRuns += u"<br>";
        for (const CString* further : {&item.GetNextRunText2(), &item.GetNextRunText3(),
                                       &item.GetNextRunText4(), &item.GetNextRunText5()})
            nextRuns += u"<br>" + Html(*further);
    }
    Put(u"#PROFILE_NEXTRUNS#", nextRuns);
    Put(u"#PROFILE_NEXTRUN#", [&] { return CString(Html(next)); });
}

void CPageTemplate::GatherLogFileValues(const CZBProjectRunItemData& item) {
    bool none = item.GetLogFilePath().IsEmpty();
    Keep(u"#IF_PROFILE_LOGFILE_NOTSET#", u"#ENDIF_PROFILE_LOGFILE_NOTSET#", none);
    // No log path: the texts read "None" and the not-set section is kept.
    if (none) {
        Put(u"#PROFILE_LOGFILE_PATH_SPECIAL#", u"None");
        Put(u"#PROFILE_LOGFILE_PATH#", u"None");
        Put(u"#PROFILE_LOGFILE_CONTENT#", u" ");
        return;
    }
    CString special = item.GetLogFilePath();
    // Doubles each backslash, "C:\logs\a.log" becoming "C:\\logs\\a.log", before escaping.
    special.Replace(u"\\", u"\\\\");
    Put(u"#PROFILE_LOGFILE_PATH_SPECIAL#", [&] { return CString(Html(special)); });
    Put(u"#PROFILE_LOGFILE_PATH#", [&] { return CString(Html(item.GetLogFilePath())); });
    Put(u"#PROFILE_LOGFILE_CONTENT#", u" ");
}

void CPageTemplate::GatherProfileLinks(const CString& name) {
    static const struct {
        const char16_t* tag;
        const char16_t* command;
    } kLinks[] = {
        {u"#PROFILE_RUN_COMMAND#", u"RUN"},
        {u"#PROFILE_STOP_COMMAND#", u"STOP"},
        {u"#PROFILE_ENABLE_COMMAND#", u"ENABLE"},
        {u"#PROFILE_DISABLE_COMMAND#", u"DISABLE"},
        {u"#PROFILE_REMOVE_COMMAND#", u"REMOVE"},
        {u"#PROFILE_MOVEUP_COMMAND#", u"MOVEUP"},
        {u"#PROFILE_MOVEDOWN_COMMAND#", u"MOVEDOWN"},
        {u"#PROFILE_OPENCOMPARISON_COMMAND#", u"OPENCOMPARISON"},
        {u"#PROFILE_OPENSETTINGS_COMMAND#", u"OPENSETTINGS"},
        {u"#PROFILE_OPEN_COMMAND#", u"OPEN"},
        {u"#RESET_LASTRUNS_COMMAND#", u"RESETLASTRUNS"},
    };
    for (const auto& link : kLinks) {
        // Each command takes the profile name as its value, e.g. "/status.htm?RUN=Alpha" on an
        // unselected status page.
        if (Has(link.tag)) Put(link.tag, CommandLink(link.command, name));
    }
    Put(u"#PROFILE_SHOW_COMMAND#",
        [&] { return CString(CString(kProfilePage) + u"?SHOWPROFILE=" + Encoded(name)); });
    Put(u"#PROFILE_EDIT_COMMAND#",
        CString(kFormPage) + u"?SHOWPROFILE=" + Encoded(name) + u"&REF=" + Encoded(m_context.strPage));
}

void CPageTemplate::GatherScheduleValues(const CZBProjectRunItemData& item) {
    const CLaunchItem& launch = item.GetLaunchItem();
    const SCHEDULEINFO& schedule = launch.m_schedule;
    // Zero or a negative count gives empty text, not "0".
    auto count = [](int value) { return value > 0 ? Number(value) : CString(); };
    Put(u"#PROFILE_EVERYMINUTE#", count(schedule.nEveryMinute));
    Put(u"#PROFILE_EVERYHOUR#", count(schedule.nEveryHour));
    Put(u"#PROFILE_EVERYDAY#", count(schedule.nEveryDay));
    Put(u"#PROFILE_STARTTIME#", [&] { return CString(Html(item.GetStartTimeText())); });
    static const char16_t* const kDays[] = {u"#PROFILE_SUN#", u"#PROFILE_MON#", u"#PROFILE_TUE#",
                                            u"#PROFILE_WED#", u"#PROFILE_THU#", u"#PROFILE_FRI#",
                                            u"#PROFILE_SAT#"};
    // Bit 0 is Sunday and bit 6 Saturday, in kDays order; nExcludeDays of 65 checks those two days
    // only.
    for (int day = 0; day < 7; ++day) Put(kDays[day], Checked(schedule.nExcludeDays & (1 << day)));
    Put(u"#PROFILE_ONERROR_RERUN#", Number(launch.m_nOnErrorRerun));
    Put(u"#PROFILE_MAX_RERUN#", Number(launch.m_nMaxRerun));
    Put(u"#PROFILE_RUNMISSED#", Checked(launch.m_nRunMissed));
    // Checked only when the flag is set and the source bit is in the monitor mask; the three
    // similar lines work the same way.
    Put(u"#PROFILE_SOURCEONLYIF#", Checked(launch.m_nOnlyIfChanged && (launch.m_nMonitor & MONITOR_SOURCE)));
    Put(u"#PROFILE_TARGETONLYIF#", Checked(launch.m_nOnlyIfChanged && (launch.m_nMonitor & MONITOR_TARGET)));
    Put(u"#PROFILE_STARTUP#", Checked(launch.m_nStartup));
    Put(u"#PROFILE_SOURCESOON#", Checked(launch.m_nAsSoonAsChanged && (launch.m_nMonitor & MONITOR_SOURCE)));
    Put(u"#PROFILE_TARGETSOON#", Checked(launch.m_nAsSoonAsChanged && (launch.m_nMonitor & MONITOR_TARGET)));
    Put(u"#PROFILE_ASAVAIL#", Checked(launch.m_nAsAvailable != 0));
    Put(u"#PROFILE_RUNAFTERNOTONERROR#", Checked(launch.m_bNotOnError));
    Put(u"#PROFILE_PING#", Checked(launch.m_nPing));
    // Built only on demand, since it walks the whole snapshot.
    if (Has(u"#PROFILE_PROFILEAFTER_OPTIONS#"))
        Put(u"#PROFILE_PROFILEAFTER_OPTIONS#", ProfileAfterOptions(launch.m_strProfileAfter));
    // This early return ends the function; any step added below runs only when the timeframe tag
    // is present.
    if (!Has(u"#PROFILE_ASAVAIL_TIMEFRAME_OPTIONS#")) return;
    CString options;
    static const struct {
        int value;
        const char16_t* key;
        const char16_t* label;
    } kFrames[] = {{ASAVAILABLE_IMMEDIATELY, u"immidiately", u"Immediately"},
                   {ASAVAILABLE_HOURLY, u"hourly", u"Hourly"},
                   {ASAVAILABLE_DAILY, u"daily", u"Daily"},
                   {ASAVAILABLE_WEEKLY, u"weekly", u"Weekly"}};
    for (const auto& frame : kFrames) {
        // At most one option is marked selected, the one whose value equals the stored frequency.
        options.AppendFormat(u"<option value='%s' %s>%s", frame.key,
                             launch.m_nAsAvailableFrequency == frame.value ? u"selected" : u"", frame.label);
    }
    Put(u"#PROFILE_ASAVAIL_TIMEFRAME_OPTIONS#", options);
}

CString CPageTemplate::ProfileAfterOptions(const CString& selected) const {
    // The first option is "none"; it is never marked selected here.
    CString options = u"<option value='none'>None";
    for (int i = 0; m_context.pSnapshot && i < m_context.pSnapshot->GetSize(); ++i) {
        // Leaves out the profile at m_nProfile; with no current profile that index may match none.
        if (i == m_nProfile) continue;
        const CString& name = (*m_context.pSnapshot)[i].GetName();
        // The value is the full escaped name and the label the name shortened to 80 characters.
        // Matching is case-insensitive, and an empty selection marks nothing.
        options.AppendFormat(u"<option value='%s' %s>%s", Html(name),
                             !selected.IsEmpty() && name.CompareNoCase(selected) == 0 ? u"selected" : u"",
                             Html(Shortened(name, 80)));
    }
    return options;
}

void CPageTemplate::GatherNoProfileValues() {
    Put(u"#PROFILE_SHOWLOGFILE_COMMAND_SPECIAL#", u"");
    Put(u"#PROFILE_SHOWLOGFILE_COMMAND#", u"");
    static const char16_t* const kEmpty[] = {
        u"#PROFILE_COUNTER#",
        u"#PROFILE_NAME_ABBREVIATION#",
        u"#PROFILE_NAME#",
        u"#PROFILE_DESCRIPTION_ABBREVIATION#",
        u"#PROFILE_DESCRIPTION#",
        u"#PROFILE_STATUS#",
        u"#PROFILE_SETTINGS_HTML#",
        u"#PROFILE_SETTINGS#",
        u"#PROFILE_SOURCE#",
        u"#PROFILE_TARGET#",
        u"#PROFILE_EXECUTION_METHOD#",
        u"#PROFILE_DETAILS_EXTRA#",
        u"#PROFILE_DETAILS#",
        u"#PROFILE_LASTRUNS#",
        u"#PROFILE_LASTRUN#",
        u"#PROFILE_LASTOKRUN#",
        u"#PROFILE_NEXTRUNS#",
        u"#PROFILE_NEXTRUN#",
        u"#PROFILE_LOGFILE_PATH_SPECIAL#",
        u"#PROFILE_LOGFILE_PATH#",
        u"#PROFILE_LOGFILE_CONTENT#",
        u"#PROFILE_EVERYMINUTE#",
        u"#PROFILE_EVERYHOUR#",
        u"#PROFILE_EVERYDAY#",
        u"#PROFILE_SUN#",
        u"#PROFILE_MON#",
        u"#PROFILE_TUE#",
        u"#PROFILE_WED#",
        u"#PROFILE_THU#",
        u"#PROFILE_FRI#",
        u"#PROFILE_SAT#",
        u"#PROFILE_RUNMISSED#",
        u"#PROFILE_SOURCEONLYIF#",
        u"#PROFILE_TARGETONLYIF#",
        u"#PROFILE_STARTUP#",
        u"#PROFILE_SOURCESOON#",
        u"#PROFILE_TARGETSOON#",
        u"#PROFILE_ASAVAIL#",
        u"#PROFILE_RUNAFTERNOTONERROR#",
        u"#PROFILE_PING#",
    };
    // Nothing extra to show, and the log counts as not set.
    Keep(u"#IF_PROFILE_DETAILS_EXTRA#", u"#ENDIF_PROFILE_DETAILS_EXTRA#", false);
    Keep(u"#IF_PROFILE_LOGFILE_NOTSET#", u"#ENDIF_PROFILE_LOGFILE_NOTSET#", true);
    for (const char16_t* tag : kEmpty) Put(tag, u"");
    const CString* category = CurrentCategory();
    // The add form shows the current category, or nothing when none is chosen.
    Put(u"#PROFILE_CATEGORY#", [&] { return CString(category ? Html(*category) : CString()); });
    // The time is taken once, when this step runs.
    COleDateTime now = COleDateTime::GetCurrentTime();
    Put(u"#PROFILE_STARTTIME#", [&] { return CString(Html(FormatDateTimeShort(now))); });
    Put(u"#PROFILE_ONERROR_RERUN#", u"0");
    Put(u"#PROFILE_MAX_RERUN#", u"0");
    // The same options as for a profile, with none selected.
    Put(u"#PROFILE_ASAVAIL_TIMEFRAME_OPTIONS#",
        u"<option value='immidiately'>Immediately<option value='hourly'>Hourly<option "
        u"value='daily'>Daily<option value='weekly'>Weekly");
    if (Has(u"#PROFILE_PROFILEAFTER_OPTIONS#"))
        Put(u"#PROFILE_PROFILEAFTER_OPTIONS#", ProfileAfterOptions(CString()));
    static const char16_t* const kLinks[] = {
        u"#PROFILE_RUN_COMMAND#",      u"#PROFILE_STOP_COMMAND#",           u"#PROFILE_ENABLE_COMMAND#",
        u"#PROFILE_DISABLE_COMMAND#",  u"#PROFILE_REMOVE_COMMAND#",         u"#PROFILE_MOVEUP_COMMAND#",
        u"#PROFILE_MOVEDOWN_COMMAND#", u"#PROFILE_OPENCOMPARISON_COMMAND#", u"#PROFILE_OPENSETTINGS_COMMAND#",
        u"#PROFILE_OPEN_COMMAND#",     u"#RESET_LASTRUNS_COMMAND#",         u"#PROFILE_SHOW_COMMAND#",
        u"#PROFILE_EDIT_COMMAND#",
    };
    // Without a profile every profile link leads back to the status page.
    for (const char16_t* tag : kLinks) Put(tag, CString(kStatusPage));
}

void CPageTemplate::GatherSelectedCategorySections() {
    // At top level m_nCategory is the selection, so this holds whenever one is chosen. Inside a
    // category loop it holds only on the selected category's pass.
    bool selected = m_context.nSelectedCategory >= 0 && m_nCategory == m_context.nSelectedCategory;
    // Both sections end at the first "#END_IF#" after their start, so neither can hold another
    // "#END_IF#".
    Keep(u"#IF_IS_SELECTED_CATEGORY#", u"#END_IF#", selected);
    Keep(u"#IF_NO_SELECTED_CATEGORY#", u"#END_IF#", m_context.nSelectedCategory < 0);
}

void CPageTemplate::GatherSettingsValues() {
    const CEngineSettings& settings = m_context.settings;
    Put(u"#CLIENT_IP#", [&] { return CString(Html(m_context.strClientIp)); });
    Put(u"#HTML_PAGE_REFRESH_RATE#", Number(settings.m_nRefresh));
    Put(u"#HTML_PAGE_CHECK_RATE#", Number(settings.m_nCheckNew));
    Put(u"#HTTP_PORT#", Number(settings.m_nHttpPort));
    Put(u"#HTTP_CLIENTS#", [&] { return CString(Html(settings.m_strHttpClients)); });
    // The password and hash are never put in, only whether one is set.
    Put(u"#HTTP_PWD#", settings.m_strHttpPasswordHash.IsEmpty() ? u"Not active" : u"Active");
    // The TCP section is kept only when a TCP port is set.
    Keep(u"#IF_TCPIP_PORT#", u"#ENDIF_TCPIP_PORT#", settings.m_nTcpPort != 0);
    Put(u"#TCPIP_PORT#", Number(settings.m_nTcpPort));
    Put(u"#TCPIP_SERVERIP#", [&] { return CString(Html(settings.m_strTcpAddress)); });
    Put(u"#TCPIP_CLIENTS#", [&] { return CString(Html(settings.m_strTcpClients)); });
    Put(u"#TCPIP_PWD#", settings.m_strTcpPassword.IsEmpty() ? u"Not active" : u"Active");
}

void CPageTemplate::GatherEngineValues() {
    const CEngineSettings& settings = m_context.settings;
    // Each text is escaped and built only when its tag occurs.
    Put(u"#XMLFILE_PATH#", [&] { return CString(Html(settings.m_strSettingsPath)); });
    Put(u"#DBFILE_PATH#", [&] { return CString(Html(settings.m_strDBPath)); });
    Put(u"#ZBENGINE_LOGFILE_PATH#", [&] { return CString(Html(settings.m_strLogPath)); });
    Put(u"#ZBENGINE_START_TIME#",
        [&] { return CString(Html(FormatDateTimeShort(settings.m_dtEngineStart))); });
    Put(u"#ZBENGINE_VERSION#", [&] { return CString(Html(settings.m_strVersion)); });
    Put(u"#ZBENGINE_COMMANDLINE#", [&] { return CString(Html(settings.m_strCommandLine)); });
    Put(u"#ZBENGINE_SYSTEM#", [&] { return CString(Html(settings.m_strSystem)); });
    Put(u"#ZBENGINE_ACCOUNT#", [&] { return CString(Html(settings.m_strAccount)); });
    Put(u"#ZBENGINE_COMPUTER#", [&] { return CString(Html(settings.m_strComputerName)); });
    Put(u"#ZBENGINE_ZEBRODYNE_PATH#", [&] { return CString(Html(settings.m_strSyncProgramPath)); });
    Put(u"#ZBENGINE_SERVICE_TEXT#",
        settings.m_nService ? u"Running as a Windows Service" : u"Not running as a Windows Service");
}

void CPageTemplate::GatherScriptValues() {
    CString values;
    // Both check intervals go into the page as script variables through %d.
    values.Format(
        u"<script type=\"text/javascript\"> var refreshonexit = true; var timeout = %d; var timeout_ac = "
        u"%d; </script>",
        m_context.settings.m_nCheckNew, m_context.settings.m_nCheckNewAfterChange);
    Put(u"#INSERT_CHECKNEW_VALUE#", values);
    Put(u"#ONLOAD#", u"onload=\"window.setTimeout('CheckRefresh()', 2000);\"");
}

void CPageTemplate::GatherPageValues() {
    Put(u"#CHECKFORUPDATESLINK#", m_context.strUpdateLink);
    // Without refresh tags these stay in the output as they are.
    if (!m_context.bRefreshTags) return;
    // The markers get empty values, so they vanish from the output.
    Put(kAjaxSectionStart, CString());
    Put(kAjaxSectionEnd, CString());
    Put(u"#PAGE_REFRESH_ID#", m_context.strRefreshId);
    Put(u"#CURRENT_TIME#", m_context.strCurrentTime);
    Put(u"#REFRESH#", m_context.strCurrentLink);
}

void CPageTemplate::GatherFileValues() {
    Put(u"#FILE_NAME#", [&] { return CString(Html(m_context.strFileName)); });
    // Kept only when the context names a file run.
    Keep(u"#IF_IS_SECTION_OF_FILE#", u"#END_IF_IS_SECTION_OF_FILE#", !m_context.strFileRunId.IsEmpty());
    // The file content is inserted as it stands.
    Put(u"#FILE_CONTENT#", m_context.strFileContent);
}
