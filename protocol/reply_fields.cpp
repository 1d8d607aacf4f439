#include "protocol/reply_fields.h"

namespace gm {

using K = FieldKind;

const std::array<ReplyField, kReplyFieldCount> kReplyFields = {{
    {"MaskEdit38", "Дата", K::kDate, 5},
    {"MaskEdit39", "Час", K::kTime, 8},
    {"MaskEdit1", "Заводський номер", K::kUnsigned24, 11},
    {"MaskEdit2", "Версія ПЗ", K::kVersion, 14},
    {"ComboBox1", "Лічильник", K::kSizeClass, 16},
    {"MaskEdit4", "Частота вхідних імпульсів", K::kSigned32, 17},
    {"MaskEdit5", "Частота вихідних ВЧ імпульсів", K::kUnsigned16, 21},
    {"MaskEdit6", "Частота вихідних НЧ імпульсів", K::kUnsigned16, 23},
    {"MaskEdit7", "Мінімальна витрата Qmin", K::kUnsigned16, 25},
    {"MaskEdit8", "Максимальна витрата Qmax", K::kSigned32, 27},
    {"MaskEdit3", "PIN", K::kPin, 31},
    {"MaskEdit9", "Коефіцієнт регулювання", K::kUnsigned16, 35},
    {"MaskEdit10", "Витрата 1", K::kSigned32, 37},
    {"MaskEdit11", "Витрата 2", K::kSigned32, 41},
    {"MaskEdit12", "Витрата 3", K::kSigned32, 45},
    {"MaskEdit13", "Витрата 4", K::kSigned32, 49},
    {"MaskEdit14", "Витрата 5", K::kSigned32, 53},
    {"MaskEdit15", "Витрата 6", K::kSigned32, 57},
    {"MaskEdit16", "Витрата 7", K::kSigned32, 61},
    {"MaskEdit17", "Витрата 8", K::kSigned32, 65},
    {"MaskEdit18", "Витрата 9", K::kSigned32, 69},
    {"MaskEdit19", "Витрата 10", K::kSigned32, 73},
    {"MaskEdit20", "Витрата 11", K::kSigned32, 77},
    {"MaskEdit21", "Витрата 12", K::kSigned32, 81},
    {"MaskEdit22", "Витрата 13", K::kSigned32, 85},
    {"MaskEdit23", "Витрата 14", K::kSigned32, 89},
    {"MaskEdit24", "Коефіціент 1", K::kUnsigned16, 93},
    {"MaskEdit25", "Коефіціент 2", K::kUnsigned16, 95},
    {"MaskEdit26", "Коефіціент 3", K::kUnsigned16, 97},
    {"MaskEdit27", "Коефіціент 4", K::kUnsigned16, 99},
    {"MaskEdit28", "Коефіціент 5", K::kUnsigned16, 101},
    {"MaskEdit29", "Коефіціент 6", K::kUnsigned16, 103},
    {"MaskEdit30", "Коефіціент 7", K::kUnsigned16, 105},
    {"MaskEdit31", "Коефіціент 8", K::kUnsigned16, 107},
    {"MaskEdit32", "Коефіціент 9", K::kUnsigned16, 109},
    {"MaskEdit33", "Коефіціент 10", K::kUnsigned16, 111},
    {"MaskEdit34", "Коефіціент 11", K::kUnsigned16, 113},
    {"MaskEdit35", "Коефіціент 12", K::kUnsigned16, 115},
    {"MaskEdit36", "Коефіціент 13", K::kUnsigned16, 117},
    {"MaskEdit37", "Коефіціент 14", K::kUnsigned16, 119},
}};

const std::array<const char*, 14> kSizeClasses = {"G1.6", "G2.5", "G4",   "G6",   "G10",
                                                  "G25",  "G40",  "G65",  "G100", "G160",
                                                  "G250", "G400", "G650", "G1000"};

}  // namespace gm
