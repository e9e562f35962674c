// One hexadecimal digit's value, for the readers of hexadecimal text in
// code-page table files and in password keys.
#ifndef TRANSPORT_HEX_H
#define TRANSPORT_HEX_H

// 0 to 15 for a digit (either case), -1 for any other character.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

#endif  // TRANSPORT_HEX_H
