// calendar: the months and days that hold recordings, from the saved-date summary of the event
// indexes.

#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "Commands.h"
#include "Notice.h"
#include "Printing.h"
#include "ToolError.h"
#include "app/Calendar.h"
#include "app/Store.h"
#include "app/TimeText.h"
#include "platform/Text.h"

namespace tool {

namespace {

using nlohmann::json;

struct CalendarOptions {
  StoreOptions store;
  bool json = false;
  std::string month;  // YYYY-MM
};

std::string MonthText(int year, int month) { return dvr::StrFormat("%04d-%02d", year, month); }

// Day of the week of a calendar date, 0 = Monday.
int Weekday(int year, int month, int day) {
  static const int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) --year;
  const int sunday0 = (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
  return (sunday0 + 6) % 7;
}

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// The month as a grid of weeks from Monday; a day that holds recordings is marked with "*".
std::string MonthGrid(int year, int month, int32_t dayFlags) {
  static const char* kNames[] = {"January",   "February", "March",    "April",
                                 "May",       "June",     "July",     "August",
                                 "September", "October",  "November", "December"};
  std::string grid = dvr::StrFormat("%s %d\n", kNames[month - 1], year);
  grid += " Mo  Tu  We  Th  Fr  Sa  Su\n";
  const int lead = Weekday(year, month, 1);
  grid += std::string(4 * lead, ' ');
  for (int d = 1; d <= DaysInMonth(year, month); ++d) {
    grid += dvr::StrFormat("%3d%c", d, dayFlags & (1 << (d - 1)) ? '*' : ' ');
    if ((lead + d) % 7 == 0) grid += "\n";
  }
  if ((lead + DaysInMonth(year, month)) % 7 != 0) grid += "\n";
  return grid + "* a day with recordings\n";
}

int RunCalendar(const CalendarOptions& options) {
  int year = 0, month = 0;
  if (!options.month.empty()) ParseMonth(options.month, "--month", &year, &month);
  Store store(options.store, StoreUse::kReading, PrintNotice);
  const std::vector<RecordedMonth> months = options.month.empty()
                                                ? RecordedMonths(store)
                                                : std::vector{RecordedDaysOf(store, year, month)};

  if (options.json) {
    json list = json::array();
    for (const auto& m : months)
      list.push_back({{"month", MonthText(m.year, m.month)}, {"days", m.Days()}});
    PrintJson({{"months", list}});
    return kExitOk;
  }
  if (!options.month.empty()) {
    Print(MonthGrid(year, month, months[0].dayFlags));
    return kExitOk;
  }
  if (months.empty()) Print("no day holds recordings\n");
  for (const auto& m : months) {
    std::string line = MonthText(m.year, m.month) + " ";
    for (int d : m.Days()) line += dvr::StrFormat(" %2d", d);
    Print(line + "\n");
  }
  return kExitOk;
}

}  // namespace

Command AddCalendarCommand(CLI::App& app) {
  auto options = std::make_shared<CalendarOptions>();
  CLI::App* calendar = app.add_subcommand("calendar", "the months and days that hold recordings");
  AddStoreOptions(calendar, &options->store);
  calendar->add_option("--month", options->month, "draw this month (YYYY-MM) as a calendar");
  calendar->add_flag("--json", options->json, "print the months and days as JSON");
  return {calendar, [options] { return RunCalendar(*options); }};
}

}  // namespace tool
