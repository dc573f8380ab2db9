// The values of command parameters: decimal numbers with MINimum, MAXimum
// and DEFault standing for the values the command gives them, and the
// words of a switch. Each gives the error the meter queues for a value it
// does not take.
#pragma once

#include "meter/scpi_errors.h"

#include <string_view>

namespace metersim {

struct NumericLimits {
    double min;
    double max;
    double defaultValue;
};

// A number from limits.min to limits.max, or MIN, MAX, DEF: into value.
// Illegal parameter value for anything else, data out of range for a
// number outside the limits.
ScpiError numericParameter(std::string_view text, const NumericLimits& limits, double& value);

// The settings of a switch: OFF or 0, ON or 1, and ONCE where it takes it.
enum class Switch { Off, On, Once };

// Illegal parameter value for anything but the settings it takes.
ScpiError switchParameter(std::string_view text, bool takesOnce, Switch& value);

}  // namespace metersim
