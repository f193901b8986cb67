// Exception types that stand for the failures the run time raises: conversion
// errors, integer and floating-point division by zero. Each carries its message
// exactly as the user sees it (the error box adds the closing full stop).
#pragma once

#include <stdexcept>
#include <string>

// A text that does not convert (e.g. "'abc' is not a valid integer value").
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Integer division by zero: "Division by zero".
class EDivByZero : public std::runtime_error {
public:
    EDivByZero() : std::runtime_error("Division by zero") {}
};

// Floating-point division by zero: "Floating point division by zero".
class EZeroDivide : public std::runtime_error {
public:
    EZeroDivide() : std::runtime_error("Floating point division by zero") {}
};

// A value outside what an operation accepts (e.g. a grid size below 1).
class EInvalidValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
