#include "form/layout.h"

#include <algorithm>
#include <cstring>

namespace gm {

// Captions at the left of three columns, each beside the field that shows its value.
const std::array<FieldLayout, kFieldCount> kFieldLayout = {{
    {1, "Лічильник", 24, 30, 75, "ComboBox1", 242, 33, 121, 42, ""},
    {2, "Заводський номер", 24, 60, 128, "MaskEdit1", 242, 60, 117, 43, "       "},
    {5, "Версія ПЗ", 24, 90, 69, "MaskEdit2", 241, 90, 118, 38, ""},
    {9, "PIN", 24, 120, 30, "MaskEdit3", 241, 120, 121, 39, " "},
    {4, "Частота вхідних імпульсів", 24, 150, 178, "MaskEdit4", 241, 150, 121, 40, " "},
    {3, "Частота вихідних ВЧ імпульсів", 24, 180, 211, "MaskEdit5", 241, 180, 121, 41, " "},
    {6, "Частота вихідних НЧ імпульсів", 24, 210, 212, "MaskEdit6", 241, 207, 121, 44, " "},
    {7, "Мінімальна витрата Qmin", 24, 240, 175, "MaskEdit7", 242, 239, 121, 45, " "},
    {8, "Максимальна витрата Qmax", 24, 270, 194, "MaskEdit8", 242, 272, 121, 46, " "},
    {10, "Коефіцієнт регулювання", 24, 300, 169, "MaskEdit9", 241, 299, 121, 47, " "},
    {39, "Дата", 24, 329, 36, "MaskEdit38", 241, 331, 121, 78, " "},
    {40, "Час", 24, 358, 28, "MaskEdit39", 241, 362, 121, 79, " "},
    {11, "Витрата 1", 480, 30, 71, "MaskEdit10", 569, 32, 121, 48, ""},
    {12, "Витрата 2", 480, 60, 71, "MaskEdit11", 569, 62, 121, 49, " "},
    {13, "Витрата 3", 480, 90, 71, "MaskEdit12", 569, 92, 121, 50, " "},
    {14, "Витрата 4", 480, 120, 71, "MaskEdit13", 569, 122, 121, 51, " "},
    {15, "Витрата 5", 480, 150, 71, "MaskEdit14", 569, 152, 121, 52, " "},
    {16, "Витрата 6", 480, 180, 71, "MaskEdit15", 569, 179, 121, 53, " "},
    {17, "Витрата 7", 480, 210, 71, "MaskEdit16", 570, 211, 121, 54, " "},
    {18, "Витрата 8", 480, 240, 71, "MaskEdit17", 569, 244, 121, 55, " "},
    {19, "Витрата 9", 480, 270, 71, "MaskEdit18", 569, 271, 121, 56, " "},
    {20, "Витрата 10", 480, 300, 79, "MaskEdit19", 569, 298, 121, 57, ""},
    {21, "Витрата 11", 480, 330, 79, "MaskEdit20", 570, 331, 121, 58, " "},
    {22, "Витрата 12", 480, 360, 79, "MaskEdit21", 570, 362, 121, 59, " "},
    {23, "Витрата 13", 480, 390, 79, "MaskEdit22", 570, 392, 121, 60, " "},
    {24, "Витрата 14", 480, 420, 79, "MaskEdit23", 570, 419, 121, 61, " "},
    {25, "Коефіціент 1", 720, 30, 89, "MaskEdit24", 826, 32, 121, 62, " "},
    {26, "Коефіціент 2", 720, 60, 89, "MaskEdit25", 827, 64, 121, 63, " "},
    {27, "Коефіціент 3", 720, 90, 89, "MaskEdit26", 826, 97, 121, 64, " "},
    {28, "Коефіціент 4", 720, 120, 89, "MaskEdit27", 826, 124, 121, 65, " "},
    {29, "Коефіціент 5", 720, 150, 89, "MaskEdit28", 827, 151, 121, 66, " "},
    {30, "Коефіціент 6", 720, 180, 89, "MaskEdit29", 827, 178, 121, 67, " "},
    {31, "Коефіціент 7", 720, 210, 89, "MaskEdit30", 828, 210, 121, 68, " "},
    {32, "Коефіціент 8", 720, 240, 89, "MaskEdit31", 827, 243, 121, 69, " "},
    {33, "Коефіціент 9", 720, 270, 89, "MaskEdit32", 827, 270, 121, 70, " "},
    {34, "Коефіціент 10", 720, 300, 97, "MaskEdit33", 828, 301, 121, 71, ""},
    {35, "Коефіціент 11", 720, 330, 97, "MaskEdit34", 828, 331, 121, 72, " "},
    {36, "Коефіціент 12", 720, 360, 97, "MaskEdit35", 828, 361, 121, 73, " "},
    {37, "Коефіціент 13", 720, 390, 97, "MaskEdit36", 828, 391, 121, 74, " "},
    {38, "Коефіціент 14", 720, 420, 97, "MaskEdit37", 828, 421, 121, 75, " "},
}};

const std::array<ButtonLayout, kButtonCount> kButtonLayout = {{
    {"Button1", "Зчитати", 24, 400, 75, 25, 76},
    {"Button2", "Записати", 127, 400, 75, 25, 77},
    {"BitBtn1", "BitBtn1", 242, 400, 75, 25, 82},
}};

const std::array<PortItemLayout, kPortItemCount> kPortItems = {{
    {"COM11", "COM1", 0},
    {"COM21", "COM2", 1},
    {"COM31", "COM3", 2},
    {"COM41", "COM4", 3},
    {"COM51", "COM5", 4},
    {"COM61", "COM6", 5},
    {"COM71", "COM7", 6},
}};

namespace {

std::array<const char*, kTabStopCount> SortedTabPath() {
  struct Stop {
    int order;
    const char* name;
  };
  std::array<Stop, kTabStopCount> stops{};
  std::size_t i = 0;
  for (const FieldLayout& f : kFieldLayout) stops[i++] = {f.tab_order, f.field};
  for (const ButtonLayout& b : kButtonLayout) stops[i++] = {b.tab_order, b.name};
  std::sort(stops.begin(), stops.end(),
            [](const Stop& a, const Stop& b) { return a.order < b.order; });
  std::array<const char*, kTabStopCount> path{};
  for (i = 0; i < kTabStopCount; ++i) path[i] = stops[i].name;
  return path;
}

}  // namespace

const std::array<const char*, kTabStopCount> kTabPath = SortedTabPath();

const FieldLayout* FindField(const char* field) {
  for (const FieldLayout& row : kFieldLayout) {
    if (std::strcmp(row.field, field) == 0) return &row;
  }
  return nullptr;
}

}  // namespace gm
