// Reads the server's replies: a list in square brackets of records in
// braces, each field a key, ':' and a single-quoted value, as in
// [{deviceName:'Phone',allowBrowsing:'1'}]. Keys are bare words or quoted;
// values are quoted texts or lists of them. Inside a quoted text the
// server writes "\\" for '\', "\'" for a quote and "\u00XX" for control
// characters and for '<', '>' and '&'; exactly these are undone here.
// Nothing is ever evaluated as script.
"use strict";

var VortanReply = (function () {
  function Parser(text) {
    this.text = text;
    this.at = 0;
  }

  Parser.prototype.fail = function (what) {
    throw new Error("reply: " + what + " at " + this.at);
  };

  Parser.prototype.blanks = function () {
    while (this.at < this.text.length && /\s/.test(this.text[this.at])) {
      this.at += 1;
    }
  };

  Parser.prototype.expect = function (c) {
    this.blanks();
    if (this.text[this.at] !== c) {
      this.fail("expected " + c);
    }
    this.at += 1;
  };

  Parser.prototype.peek = function () {
    this.blanks();
    return this.text[this.at];
  };

  Parser.prototype.quoted = function () {
    this.expect("'");
    var out = "";
    for (;;) {
      if (this.at >= this.text.length) {
        this.fail("unterminated text");
      }
      var c = this.text[this.at];
      this.at += 1;
      if (c === "'") {
        return out;
      }
      if (c !== "\\") {
        out += c;
        continue;
      }
      var next = this.text[this.at];
      if (next === "\\" || next === "'") {
        out += next;
        this.at += 1;
      } else if (next === "u" && /^[0-9a-fA-F]{4}$/.test(this.text.substr(this.at + 1, 4))) {
        out += String.fromCharCode(parseInt(this.text.substr(this.at + 1, 4), 16));
        this.at += 5;
      } else {
        this.fail("unknown escape");
      }
    }
  };

  Parser.prototype.key = function () {
    if (this.peek() === "'") {
      return this.quoted();
    }
    var start = this.at;
    while (this.at < this.text.length && /[A-Za-z0-9_]/.test(this.text[this.at])) {
      this.at += 1;
    }
    if (start === this.at) {
      this.fail("expected a key");
    }
    return this.text.slice(start, this.at);
  };

  Parser.prototype.value = function () {
    var c = this.peek();
    if (c === "[") {
      return this.list();
    }
    if (c === "{") {
      return this.record();
    }
    return this.quoted();
  };

  Parser.prototype.list = function () {
    var items = [];
    this.expect("[");
    if (this.peek() === "]") {
      this.at += 1;
      return items;
    }
    for (;;) {
      items.push(this.value());
      if (this.peek() === ",") {
        this.at += 1;
        continue;
      }
      this.expect("]");
      return items;
    }
  };

  Parser.prototype.record = function () {
    var record = Object.create(null);
    this.expect("{");
    if (this.peek() === "}") {
      this.at += 1;
      return record;
    }
    for (;;) {
      var key = this.key();
      this.expect(":");
      record[key] = this.value();
      if (this.peek() === ",") {
        this.at += 1;
        continue;
      }
      this.expect("}");
      return record;
    }
  };

  // The list a reply holds; an error for anything else.
  function parseList(text) {
    var parser = new Parser(text);
    var list = parser.list();
    parser.blanks();
    if (parser.at !== text.length) {
      parser.fail("text after the list");
    }
    return list;
  }

  return { parseList: parseList };
})();
