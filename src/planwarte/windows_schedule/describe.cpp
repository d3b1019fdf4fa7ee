// German texts for triggers and durations.

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "planwarte/windows_schedule/windows_schedule.hpp"
#include "planwarte/windows_schedule/detail.hpp"
#include "planwarte/util/datetime_parse.hpp"

namespace planwarte::windows_schedule {

namespace {

// "Mo, Mi" for the selected weekdays, Monday first.
std::string weekday_list(std::uint8_t mask) {
    std::string text;
    for (int day = 0; day < 7; ++day) {
        // Bit 0 is Monday, so a mask of 5 has bits 0 and 2 set and yields the labels at indexes 0
        // and 2. A mask of 0 leaves the text empty, which calendar_text uses to drop the
        // parentheses.
        if ((mask & (1U << day)) == 0) {
            continue;
        }
        if (!text.empty()) {
            text += ", ";
        }
        text += DAY_LABELS[static_cast<std::size_t>(day)];
    }
    return text;
}

// Full German weekday names, Monday first, for "am letzten Freitag".
constexpr std::array<std::string_view, 7> WEEKDAY_NAMES{
    "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag", "Sonntag"};

// "Montag", "Montag und Freitag", "Montag, Mittwoch und Freitag".
std::string weekday_names(std::uint8_t mask) {
    // The names are collected first because the separator depends on how many there are, which the
    // mask alone does not show while walking it.
    std::vector<std::string_view> names;
    for (std::size_t day = 0; day < WEEKDAY_NAMES.size(); ++day) {
        if ((mask & (1U << day)) != 0) {
            names.push_back(WEEKDAY_NAMES[day]);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) {
            // With three names, i = 1 gets a comma and i = 2 gets " und "; with two names, i = 1
            // is already the last and gets " und ".
            text += i + 1 == names.size() ? " und " : ", ";
        }
        text += names[i];
    }
    return text;
}

// Whether a child element of `list` holds the text "Last"; `others` tells
// whether any other child element is there.
bool names_last(pugi::xml_node list, bool* others = nullptr) {
    // The loop does not stop at the first match, since an element after it may still have to set
    // `others`. That flag is only ever set to true here, so the caller must start it at false.
    bool last = false;
    for (pugi::xml_node item = list.first_child(); item; item = item.next_sibling()) {
        // Whitespace text and XML comments between the elements would otherwise count as other
        // entries.
        if (item.type() != pugi::node_element) {
            continue;
        }
        if (detail::own_text(item) == detail::LAST_TEXT) {
            last = true;
        } else if (others != nullptr) {
            *others = true;
        }
    }
    return last;
}

// The calendar pattern of a CalendarTrigger; empty when it has none of the
// four schedule elements. The first present element in this order decides,
// as it does for the computed runs.
std::string calendar_text(pugi::xml_node trigger) {
    if (const pugi::xml_node by_day = child(trigger, "ScheduleByDay")) {
        const long long every = detail::interval_count(child_text(by_day, "DaysInterval"));
        // A missing or unreadable interval arrives here as 1 and so reads "täglich", while 3 gives
        // "alle 3 Tage".
        return every == 1 ? std::string{"täglich"} : "alle " + std::to_string(every) + " Tage";
    }
    if (const pugi::xml_node by_week = child(trigger, "ScheduleByWeek")) {
        const long long every = detail::interval_count(child_text(by_week, "WeeksInterval"));
        std::string text =
            every == 1 ? std::string{"wöchentlich"} : "alle " + std::to_string(every) + " Wochen";
        const std::string days = weekday_list(detail::weekday_mask(child(by_week, "DaysOfWeek")));
        if (!days.empty()) {
            text += " (" + days + ")";
        }
        return text;
    }
    if (const pugi::xml_node by_month = child(trigger, "ScheduleByMonth")) {
        // Only the plain day numbers, as written; months and the last-day
        // flag would make the summary too long for the table column.
        std::string days;
        const pugi::xml_node list = child(by_month, "DaysOfMonth");
        for (pugi::xml_node day = list.first_child(); day; day = day.next_sibling()) {
            if (day.type() != pugi::node_element) {
                continue;
            }
            const std::string text = detail::own_text(day);
            // "Last" fails this test and stays out of the number list; names_last picks it up
            // below.
            if (detail::is_digits(text)) {
                if (!days.empty()) {
                    days += ", ";
                }
                days += text;
            }
        }
        if (!names_last(list)) {
            return "monatlich am " + days;
        }
        // Days 1 and 15 together with "Last" give "monatlich am 1, 15 und am letzten Tag".
        return days.empty() ? std::string{"monatlich am letzten Tag"}
                            : "monatlich am " + days + " und am letzten Tag";
    }
    if (const pugi::xml_node by_dow = child(trigger, "ScheduleByMonthDayOfWeek")) {
        const std::uint8_t weekdays = detail::weekday_mask(child(by_dow, "DaysOfWeek"));
        bool other_weeks = false;
        const bool last = names_last(child(by_dow, "Weeks"), &other_weeks);
        // Without a "Last" entry the week numbers are left out and only the weekdays show. An
        // empty weekday mask also ends here, because "am letzten" needs a name after it.
        if (!last || weekdays == 0) {
            return "monatlich " + weekday_list(weekdays);
        }
        const std::string last_text = "am letzten " + weekday_names(weekdays);
        // For Monday, "Last" alone gives "monatlich am letzten Montag"; a further week entry puts
        // the short weekday list in front, joined by "und".
        return other_weeks ? "monatlich " + weekday_list(weekdays) + " und " + last_text
                           : "monatlich " + last_text;
    }
    return {};
}

// (label, text) of one trigger.
std::pair<std::string_view, std::string> describe_trigger(pugi::xml_node trigger) {
    const std::string_view label = detail::trigger_label(trigger);
    std::string parts;
    // Skipping empty parts lets calendar_text return nothing without leaving a stray separator.
    const auto add = [&parts](const std::string& part) {
        if (part.empty()) {
            return;
        }
        if (!parts.empty()) {
            parts += "; ";
        }
        parts += part;
    };

    if (local_name(trigger) == "CalendarTrigger") {
        add(calendar_text(trigger));
    }
    // A start that cannot be parsed is left out, and the other parts still appear.
    if (const auto start = util::parse_datetime(child_text(trigger, "StartBoundary"))) {
        const util::CivilFields f = util::civil_fields(*start);
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "ab %02d.%02d.%04d %02d:%02d", f.day, f.month, f.year,
                      f.hour, f.minute);
        add(buffer);
    }
    const pugi::xml_node repetition = child(trigger, "Repetition");
    // The duration is read only inside this branch, so without a usable interval it does not show
    // either. An interval of five minutes with a duration of one day gives "Wiederholung alle 5
    // Min. für 1 T.".
    if (const auto interval = detail::positive_duration(child_text(repetition, "Interval"))) {
        // Whole minutes only, so a 30-second interval reads "alle 0 Min.".
        std::string text =
            "Wiederholung alle " + std::to_string(interval->count() / 60'000'000) + " Min.";
        if (const auto duration = detail::positive_duration(child_text(repetition, "Duration"))) {
            text += " für " + format_duration(*duration);
        }
        add(text);
    }
    // A trigger with no calendar, start or repetition text is described by its label, so its place
    // in the schedule column is never blank.
    if (parts.empty()) {
        return {label, std::string{label}};
    }
    // Within the braces `parts` would be copied without the explicit move.
    return {label, std::move(parts)};
}

}  // namespace

TriggerDescription describe_triggers(pugi::xml_node root) {
    const std::vector<pugi::xml_node> triggers = trigger_elements(root);
    if (triggers.empty()) {
        return {"Kein eigener Trigger",
                "Start nur auf Anforderung durch Windows, einen Dienst oder eine Anwendung"};
    }
    TriggerDescription description;
    std::vector<std::string_view> seen;
    for (const pugi::xml_node trigger : triggers) {
        auto [label, text] = describe_trigger(trigger);
        // Labels are compared whole rather than searched for in `kinds`, where one label could
        // match inside another. Two triggers with the same label therefore give one entry in
        // `kinds` but two in `schedule`. The views in `seen` rely on the document staying alive
        // during the loop.
        if (std::find(seen.begin(), seen.end(), label) == seen.end()) {
            seen.push_back(label);
            if (!description.kinds.empty()) {
                description.kinds += ", ";
            }
            description.kinds += label;
        }
        if (!description.schedule.empty()) {
            description.schedule += " | ";
        }
        description.schedule += text;
    }
    return description;
}

std::string format_duration(std::chrono::microseconds duration) {
    const long long seconds = duration.count() / 1'000'000;
    const long long days = seconds / 86400;
    // Evaluated left to right: the rest of the day first, then its hours. For 93,900 seconds that
    // is 7,500 / 3600 = 2, after 1 day and before 5 minutes, giving "1 T. 2 Std. 5 Min.".
    const long long hours = seconds % 86400 / 3600;
    const long long minutes = seconds % 3600 / 60;
    std::string text;
    const auto add = [&text](long long value, const char* unit) {
        if (!text.empty()) {
            text += ' ';
        }
        text += std::to_string(value);
        text += unit;
    };
    if (days != 0) {
        add(days, " T.");
    }
    if (hours != 0) {
        add(hours, " Std.");
    }
    // Zero minutes are written only when nothing else was, so 45 seconds read "0 Min." and a full
    // hour reads "1 Std.".
    if (minutes != 0 || text.empty()) {
        add(minutes, " Min.");
    }
    return text;
}

}  // namespace planwarte::windows_schedule
