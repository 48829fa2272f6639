// The administration pages: the PIN and the web login (#0), the devices
// (#1) and the settings (#2). Every call to the server goes through
// request(), which marks it as coming from these pages; replies are read
// with VortanReply, and every text from the server is shown as text.
"use strict";

(function () {
  var STATES = {
    0: "Ready",
    1: "Syncing",
    2: "Stopped",
    3: "Out of space in the storage folder",
    4: "Busy moving the storage folder",
    5: "Storage folder missing"
  };

  var RESULTS = {
    0: "Done.",
    1: "That did not work.",
    101: "The server is busy; try again when it is done.",
    1001: "That path cannot be used: it must name a folder you may write to, without control characters.",
    1002: "The settings could not be saved.",
    1003: "A file could not be written.",
    1007: "The storage could not be copied there: probably not enough free space, or an entry that cannot be copied (the log names it).",
    1008: "That folder is not empty.",
    1009: "A device is syncing; try again when it has finished.",
    1012: "Access to that folder is denied.",
    1013: "The new folder lies inside the storage folder."
  };

  function $(id) {
    return document.getElementById(id);
  }

  // GET `uri` with `params` (pairs of name and value, sent in this order,
  // each encoded with encodeURIComponent; the server turns no '+' into a
  // blank). Resolves with the reply text.
  function request(uri, params) {
    var query = (params || []).map(function (pair) {
      return encodeURIComponent(pair[0]) + "=" + encodeURIComponent(pair[1]);
    }).join("&");
    return new Promise(function (resolve, reject) {
      var xhr = new XMLHttpRequest();
      xhr.open("GET", query ? uri + "?" + query : uri);
      xhr.setRequestHeader("X-Requested-With", "XMLHttpRequest");
      xhr.onload = function () {
        if (xhr.status === 200) {
          resolve(xhr.responseText);
        } else {
          reject(new Error("HTTP " + xhr.status));
        }
      };
      xhr.onerror = function () {
        reject(new Error("The server cannot be reached."));
      };
      xhr.send();
    });
  }

  function first(text) {
    return VortanReply.parseList(text)[0] || {};
  }

  function show(id, text, ok) {
    var element = $(id);
    element.textContent = text;
    element.className = "result " + (ok ? "ok" : "error");
  }

  function showCode(id, text) {
    var code = parseInt(text, 10);
    if (String(code) !== text.trim()) {
      show(id, text || "No answer.", false);
      return code;
    }
    show(id, RESULTS[code] || "Error " + code + ".", code === 0);
    return code;
  }

  // The length of `text` in bytes of UTF-8, as the server counts it.
  function utf8Bytes(text) {
    return new TextEncoder().encode(text).length;
  }

  function failed(id) {
    return function (error) {
      show(id, error.message, false);
    };
  }

  // ----- Status, polled while the page is open -----

  var mediaSyncBusy = false;

  function pollStatus() {
    request("/query_status").then(function (text) {
      var status = first(text);
      var state = parseInt(status.ServerState, 10);
      var label = STATES[state] || "State " + status.ServerState;
      if (status.Devices && status.Devices.length) {
        label += ": " + status.Devices.join(", ");
      }
      var lockouts = parseInt(status.PinLockouts, 10) || 0;
      var paused = status.PairingPaused === "1";
      if (lockouts || paused) {
        label += " · pairing refused";
      }
      $("status-text").textContent = label;
      $("status-dot").className = "dot state-" + state;
      showPairingRefusal(lockouts, paused);
      $("storage-lost").hidden = state !== 5;
      if (!mediaSyncBusy) {
        $("media-sync").checked = status.bMediaSyncStarted === "true";
      }
    }).catch(function () {
      $("status-text").textContent = "The server cannot be reached";
      $("status-dot").className = "dot";
    });
  }

  // ----- #0: PIN and web login -----

  // Why a phone entering the right PIN may still be refused for a while.
  function showPairingRefusal(lockouts, paused) {
    var text = "";
    if (paused) {
      text = "Pairing is paused for a minute after too many wrong PINs, and the PIN was " +
        "replaced: show this page again after the pause for the new one.";
    } else if (lockouts) {
      text = "New devices from " + (lockouts === 1 ? "one address" : lockouts + " addresses") +
        " are refused for a minute after too many wrong PINs (the terminal names them): " +
        "wait a minute, then enter the PIN shown here.";
    }
    $("pin-refused").textContent = text;
    $("pin-refused").hidden = !text;
  }

  // Each call makes a new PIN, so it is asked for once per visit of the
  // page, never on a timer.
  function loadPin() {
    $("pin").textContent = "····";
    request("/ajax_get_authinfo").then(function (text) {
      var info = first(text);
      $("pin").textContent = info.PIN;
      $("login-name").value = info.Login;
    }).catch(function (error) {
      $("pin").textContent = "–";
      show("login-result", error.message, false);
    });
  }

  $("login-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var name = $("login-name").value;
    var password = $("login-password").value;
    if (!name || !password) {
      show("login-result", "Give a login and a password.", false);
      return;
    }
    if (name.indexOf(":") >= 0) {
      // The browser sends "name:password" and the server splits it at the
      // first ':', so such a name could never log in.
      show("login-result", "A login name cannot hold ':'. Choose another; the login in force stays.", false);
      return;
    }
    if (password !== $("login-password2").value) {
      show("login-result", "The passwords differ.", false);
      return;
    }
    request("/ajax_change_auth", [["Login", name], ["Password", password]]).then(function (text) {
      if (showCode("login-result", text) === 0) {
        $("login-password").value = "";
        $("login-password2").value = "";
        $("login-notice").hidden = true;
      }
    }).catch(failed("login-result"));
  });

  // ----- #1: devices -----

  function deviceSwitch(device, property, on) {
    var input = document.createElement("input");
    input.type = "checkbox";
    input.checked = on;
    input.setAttribute("aria-label", property + " " + device.deviceName);
    input.dataset.property = property;
    input.addEventListener("change", function () {
      // Only these two parameters: the server takes the first one after
      // "mac" as the property.
      request("/ajax_change_dsettings", [["mac", device.MAC], [property, input.checked ? "1" : "0"]])
        .then(function (text) {
          if (showCode("devices-result", text) !== 0) {
            input.checked = !input.checked;
          }
        }).catch(function (error) {
          input.checked = !input.checked;
          failed("devices-result")(error);
        });
    });
    var cell = document.createElement("td");
    cell.appendChild(input);
    return cell;
  }

  function textCell(text) {
    var cell = document.createElement("td");
    cell.textContent = text;
    return cell;
  }

  // "2026-12-17-14-05-18" (UTC, as the server sends it) in this browser's
  // own date and time; the text as it came when it is no such date.
  function localDate(text) {
    var parts = /^(\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})$/.exec(text || "");
    if (!parts) {
      return text;
    }
    var when = new Date(Date.UTC(+parts[1], +parts[2] - 1, +parts[3], +parts[4], +parts[5],
                                 +parts[6]));
    return when.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  }

  function lastSyncText(device) {
    if (device.lastSyncDate !== "Never") {
      return localDate(device.lastSyncDate);
    }
    // Files came, but the phone never said its sync was complete.
    return device.lastFileDate ? "Not completed (last file " + localDate(device.lastFileDate) + ")"
                               : "Never";
  }

  function loadDevices() {
    return request("/ajax_get_devinfo").then(function (text) {
      var devices = VortanReply.parseList(text);
      var body = $("devices-body");
      while (body.firstChild) {
        body.removeChild(body.firstChild);
      }
      devices.forEach(function (device) {
        var row = document.createElement("tr");
        row.dataset.mac = device.MAC;
        row.appendChild(textCell(device.deviceName));
        row.appendChild(textCell(lastSyncText(device)));
        row.appendChild(deviceSwitch(device, "Notify", device.shouldBeNotified === "1"));
        row.appendChild(deviceSwitch(device, "Browse", device.allowBrowsing === "1"));
        var unlink = document.createElement("button");
        unlink.type = "button";
        unlink.textContent = "Unlink…";
        unlink.addEventListener("click", function () {
          askUnlink(device);
        });
        var cell = document.createElement("td");
        cell.appendChild(unlink);
        row.appendChild(cell);
        body.appendChild(row);
      });
      $("devices-empty").hidden = devices.length !== 0;
      $("devices").hidden = devices.length === 0;
    }).catch(failed("devices-result"));
  }

  var unlinking = null;

  function askUnlink(device) {
    unlinking = device;
    $("unlink-name").textContent = device.deviceName;
    $("unlink").hidden = false;
  }

  function unlink(deleteFiles) {
    var device = unlinking;
    $("unlink").hidden = true;
    unlinking = null;
    // One parameter only: the MAC as its name.
    request("/ajax_unlink_device", [[device.MAC, deleteFiles ? "TRUE" : "FALSE"]])
      .then(function (text) {
        showCode("devices-result", text);
        return loadDevices();
      }).catch(failed("devices-result"));
  }

  $("unlink-keep").addEventListener("click", function () { unlink(false); });
  $("unlink-delete").addEventListener("click", function () { unlink(true); });
  $("unlink-cancel").addEventListener("click", function () {
    $("unlink").hidden = true;
    unlinking = null;
  });

  // ----- #2: settings -----

  // The storage folder in force, as the server last said.
  var currentStorage = "";

  function loadSettings() {
    request("/ajax_get_msettings").then(function (text) {
      var settings = first(text);
      $("server-name-input").value = settings.ServerName;
      $("server-name").textContent = settings.ServerName;
      $("storage-folder").value = settings.MainFolder;
      currentStorage = settings.MainFolder;
      return request("/ajax_get_defaults").then(function (defaults) {
        var values = first(defaults);
        var select = $("language");
        while (select.firstChild) {
          select.removeChild(select.firstChild);
        }
        values.Languages.split(",").forEach(function (language) {
          var option = document.createElement("option");
          option.value = language;
          option.textContent = language;
          option.selected = language === settings.InterfaceLanguage;
          select.appendChild(option);
        });
        $("version").textContent = values.Version;
      });
    }).catch(failed("name-result"));
    request("/ajax_get_iconnsett").then(function (text) {
      var proxy = first(text);
      $("proxy-use").checked = proxy.UseProxy === "1";
      $("proxy-host").value = proxy.HostAddress;
      $("proxy-port").value = proxy.HostPort;
      $("proxy-auth").checked = proxy.EnableAuth === "1";
      $("proxy-user").value = proxy.ProxyUserName;
      // The server never sends the stored password back.
      $("proxy-password").value = "";
      updateProxyForm();
    }).catch(failed("proxy-result"));
  }

  // The longest server name the server takes, in bytes of UTF-8.
  var MAX_SERVER_NAME_BYTES = 255;

  function nameTooLong(bytes) {
    return "The name is too long: a server name holds at most " + MAX_SERVER_NAME_BYTES +
      " bytes of UTF-8, and this one has " + bytes + ". The name in force stays.";
  }

  $("name-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var name = $("server-name-input").value;
    var bytes = utf8Bytes(name);
    if (bytes > MAX_SERVER_NAME_BYTES) {
      show("name-result", nameTooLong(bytes), false);
      return;
    }
    request("/ajax_change_servername", [["newname", name]]).then(function (text) {
      if (showCode("name-result", text) === 0) {
        $("server-name").textContent = name;
      }
    }).catch(failed("name-result"));
  });

  $("language-form").addEventListener("submit", function (event) {
    event.preventDefault();
    request("/ajax_change_language", [["InterfaceLanguage", $("language").value]])
      .then(function (text) { showCode("language-result", text); })
      .catch(failed("language-result"));
  });

  $("media-sync").addEventListener("change", function () {
    var on = $("media-sync").checked;
    mediaSyncBusy = true;
    show("media-sync-result", on ? "Starting…" : "Stopping…", true);
    request("/ajax_mediasync_control", [["SetMediaSyncEnabled", on ? "TRUE" : "FALSE"]])
      .then(function (text) {
        var answer = first(text);
        showCode("media-sync-result", answer.Result);
      }).catch(failed("media-sync-result")).then(function () {
        mediaSyncBusy = false;
        pollStatus();
      });
  });

  // Moves the storage to `folder`; `makeParents` once the user has agreed
  // that its missing parent folders be made.
  function moveStorage(folder, makeParents) {
    var params = [["MainFolder", folder]];
    if (makeParents) {
      params.push(["MakeParents", "1"]);
    }
    show("storage-result", "Moving the storage folder…", true);
    request("/ajax_change_mainfolder", params)
      .then(function (text) {
        if (text === "ResendData") {
          show("storage-result", "Choose a folder first.", false);
          return;
        }
        if (text === "1007 ParentMissing") {
          // Most often a mistyped path or a disk that is not mounted.
          if (window.confirm("The folder that would hold " + folder + " does not exist. " +
                             "Make it, with every missing folder above it, and move the " +
                             "storage there?")) {
            moveStorage(folder, true);
          } else {
            show("storage-result", "Not moved to " + folder + ": its parent folder does " +
                 "not exist (is its disk mounted?)." +
                 (currentStorage ? " The storage stays in " + currentStorage + "." : ""), false);
          }
          return;
        }
        var code = parseInt(text, 10);
        if (code === 0) {
          showCode("storage-result", text);
          loadSettings();
          return;
        }
        // The refused folder stays in the field, with the reason beside
        // it; the folder in force is named, not put back in its place.
        var reason = String(code) === text.trim() ? RESULTS[code] || "Error " + code + "."
                                                  : text || "No answer.";
        show("storage-result", "Not moved to " + folder + ": " + reason +
             (currentStorage ? " The storage stays in " + currentStorage + "." : ""), false);
      }).catch(failed("storage-result"));
  }

  $("storage-form").addEventListener("submit", function (event) {
    event.preventDefault();
    moveStorage($("storage-folder").value, false);
  });

  // "Make it again"; `otherDisk` once the user agreed that the folder be
  // made on another disk than the storage was on.
  function recreateStorage(otherDisk) {
    request("/ajax_recreate_mainfolder", otherDisk ? [["OtherDisk", "1"]] : [])
      .then(function (text) {
        var lines = text.split("\n");
        if (lines[0] === "OtherDisk" && lines.length >= 3) {
          if (window.confirm("The storage folder was on the disk mounted at " + lines[1] +
                             ", which is not there now. Made again, it would go onto the disk " +
                             "mounted at " + lines[2] + ". Mount the storage's disk instead, " +
                             "or press OK to make an empty storage folder there.")) {
            recreateStorage(true);
          } else {
            show("recreate-result", "Nothing was made. The storage's disk (" + lines[1] +
                 ") is not mounted.", false);
          }
          return;
        }
        showCode("recreate-result", text);
        pollStatus();
      }).catch(failed("recreate-result"));
  }

  $("storage-recreate").addEventListener("click", function () {
    recreateStorage(false);
  });

  function updateProxyForm() {
    var use = $("proxy-use").checked;
    var auth = use && $("proxy-auth").checked;
    ["proxy-host", "proxy-port", "proxy-auth"].forEach(function (id) {
      $(id).disabled = !use;
    });
    ["proxy-user", "proxy-password"].forEach(function (id) {
      $(id).disabled = !auth;
    });
    // The server stores what it is sent, so a login needs its password
    // every time the settings are saved.
    $("proxy-password").required = auth;
  }

  $("proxy-use").addEventListener("change", updateProxyForm);
  $("proxy-auth").addEventListener("change", updateProxyForm);

  $("proxy-form").addEventListener("submit", function (event) {
    event.preventDefault();
    var use = $("proxy-use").checked;
    var auth = use && $("proxy-auth").checked;
    request("/ajax_change_iconnsett", [
      ["UseProxy", use ? "TRUE" : "FALSE"],
      ["HostAddress", $("proxy-host").value],
      ["HostPort", $("proxy-port").value || "0"],
      ["EnableAuth", auth ? "TRUE" : "FALSE"],
      ["ProxyUserName", auth ? $("proxy-user").value : ""],
      ["ProxyPassword", auth ? $("proxy-password").value : ""]
    ]).then(function (text) {
      if (showCode("proxy-result", text) === 0) {
        $("proxy-password").value = "";
      }
    }).catch(failed("proxy-result"));
  });

  $("check-updates").addEventListener("click", function () {
    request("/ajax_check_updates").then(function (text) {
      if (text.trim() !== "0") {
        showCode("updates-result", text);
        return;
      }
      // The server has no updater of its own: its packages bring updates.
      show("updates-result", "Updates of VORTAN Sync come from the system's package manager: " +
           "install newer versions there; the server itself downloads nothing.", true);
    }).catch(failed("updates-result"));
  });

  // ----- Folder picker -----

  var pickerPath = "/";

  function joinPath(folder, name) {
    return folder.replace(/\/+$/, "") + "/" + name;
  }

  function openFolder(folder) {
    request("/ajax_load_subdirs", [["Folder", folder]]).then(function (text) {
      if (text === "") {
        $("picker-path").textContent = folder + " cannot be opened";
        return;
      }
      pickerPath = folder;
      $("picker-path").textContent = folder;
      var list = $("picker-list");
      while (list.firstChild) {
        list.removeChild(list.firstChild);
      }
      VortanReply.parseList(text).forEach(function (entry) {
        var item = document.createElement("li");
        var button = document.createElement("button");
        button.type = "button";
        button.textContent = entry.DirectoryName + (entry.HasSubDirs === "1" ? " ›" : "");
        button.dataset.name = entry.DirectoryName;
        button.addEventListener("click", function () {
          openFolder(joinPath(pickerPath, entry.DirectoryName));
        });
        item.appendChild(button);
        list.appendChild(item);
      });
    }).catch(function (error) {
      $("picker-path").textContent = error.message;
    });
  }

  $("storage-pick").addEventListener("click", function () {
    $("picker").hidden = false;
    request("/ajax_get_logical_drives").then(function (text) {
      var drives = VortanReply.parseList(text);
      var current = $("storage-folder").value;
      openFolder(current && current[0] === "/" ? current.replace(/\/+$/, "") || "/"
                                              : drives[0].DriveLetter);
    }).catch(function (error) {
      $("picker-path").textContent = error.message;
    });
  });

  $("picker-up").addEventListener("click", function () {
    var parent = pickerPath.replace(/\/[^\/]*\/?$/, "");
    openFolder(parent || "/");
  });
  $("picker-choose").addEventListener("click", function () {
    $("storage-folder").value = pickerPath;
    $("picker").hidden = true;
  });
  $("picker-cancel").addEventListener("click", function () {
    $("picker").hidden = true;
  });

  // ----- Views -----

  var deviceTimer = null;

  function showView() {
    var view = (location.hash || "#0").slice(1);
    if (["0", "1", "2"].indexOf(view) < 0) {
      view = "0";
    }
    ["0", "1", "2"].forEach(function (name) {
      $("view-" + name).hidden = name !== view;
      $("nav-" + name).className = name === view ? "current" : "";
    });
    if (deviceTimer !== null) {
      clearInterval(deviceTimer);
      deviceTimer = null;
    }
    if (view === "0") {
      loadPin();
    } else if (view === "1") {
      loadDevices();
      // The device list has no side effects, so it is kept fresh while
      // shown: a device paired meanwhile appears.
      deviceTimer = setInterval(loadDevices, 5000);
    } else {
      loadSettings();
    }
  }

  window.addEventListener("hashchange", showView);
  showView();
  pollStatus();
  setInterval(pollStatus, 3000);
  request("/ajax_get_msettings").then(function (text) {
    $("server-name").textContent = first(text).ServerName;
  }).catch(function () {});
  request("/ajax_get_defaults").then(function (text) {
    $("login-notice").hidden = first(text).GeneratedLogin !== "1";
  }).catch(function () {});
})();
