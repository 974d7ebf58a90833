import QtQuick
import QtTest
import Purlex
import PurlexTest

// The panel's screens over the fake view model: what a user can click, what they see, and
// screenshots of every screen in both themes and both languages.
Item {
    id: top
    width: 360
    height: 1400

    Component { id: viewModelComponent; FakeCleanerViewModel {} }
    Component { id: layoutComponent; PanelLayoutState {} }
    Component {
        id: hostComponent
        Rectangle {
            id: host
            required property var viewModel
            required property PanelLayoutState layoutState
            property string themeMode: "light"
            property bool reduceMotion: true
            width: 360
            height: panel.implicitHeight
            color: Theme.dark ? "#2b2d31" : "#eef1f6"
            MenuBarView {
                id: panel
                objectName: "menuBarView"
                viewModel: host.viewModel
                layoutState: host.layoutState
                themeMode: host.themeMode
                reduceMotion: host.reduceMotion
            }
        }
    }

    // The panel as the shell hosts it: a window whose height the sizing passes set, with the
    // root cut to it as the panel's surface cuts it.
    Component {
        id: shellComponent
        Rectangle {
            id: shell
            required property var viewModel
            required property PanelLayoutState layoutState
            property string themeMode: "light"
            width: 360
            height: 100
            color: Theme.dark ? "#2b2d31" : "#eef1f6"
            MenuBarView {
                objectName: "menuBarView"
                height: Math.min(implicitHeight, shell.height)
                viewModel: shell.viewModel
                layoutState: shell.layoutState
                themeMode: shell.themeMode
                reduceMotion: true
            }
        }
    }

    TestCase {
        id: test
        name: "PanelViews"
        when: windowShown

        // The panel over a bundled scenario (or a scenario object).
        function makePanel(scenario, options) {
            options = options || {}
            const viewModel = createTemporaryObject(viewModelComponent, top)
            viewModel.localeIdentifier = options.language || "en"
            const text = typeof scenario === "string" ? support.readScenario(scenario) : JSON.stringify(scenario)
            verify(viewModel.loadScenarioText(text), "scenario " + scenario)
            const layout = createTemporaryObject(layoutComponent, top)
            if (options.maximumHeight !== undefined)
                layout.candidateReviewMaximumHeight = options.maximumHeight
            const host = createTemporaryObject(hostComponent, top, {
                viewModel: viewModel, layoutState: layout,
                themeMode: options.theme || "light",
                reduceMotion: options.reduceMotion === undefined ? true : options.reduceMotion })
            verify(host)
            waitForRendering(host)
            const root = findChild(host, "menuBarView")
            waitForReviewRows(root)
            return { viewModel: viewModel, layout: layout, host: host, root: root }
        }
        // The cleaning screen is built in the background, and a long review builds its first
        // rows over a few frames and shows them together.
        function waitForReviewRows(root) {
            const screen = findChild(root, "cleaningScreenLoader")
            if (screen && screen.active)
                tryVerify(function() { return screen.status === Loader.Ready }, 5000, "the cleaning screen is never built")
            const section = findChild(root, "candidateReviewSection")
            if (section && section.visible) {
                tryVerify(function() { return section.rowsShown }, 5000, "the review's rows never show")
                // The frame that shows them lays them out.
                waitForRendering(section)
            }
        }
        function child(item, name) {
            const found = findChild(item, name)
            verify(found, "no item named " + name)
            return found
        }
        function rowOf(p, index) { return child(p.root, "candidateRow_" + p.viewModel.candidateId(index)) }
        function lastCall(p) { return p.viewModel.calls.length ? p.viewModel.calls[p.viewModel.calls.length - 1] : "" }
        function visibleTexts(item, out) {
            if (!item || !item.visible || item.opacity === 0)
                return out
            if (typeof item.text === "string" && item.font !== undefined && item.elide !== undefined && item.text.length > 0)
                out.push({ item: item, text: item.text })
            for (let i = 0; i < item.children.length; ++i)
                visibleTexts(item.children[i], out)
            return out
        }
        function cleanup() {
            TooltipCenter.anchor = null
            support.dropPanelEngine()
        }
        // For a look at the screen afterwards.
        function saveShot(item, name) {
            const file = support.screenshotDir + "/" + name.replace(/[^A-Za-z0-9-]+/g, "-") + ".png"
            support.removeFile(file)
            grabImage(item).save(file)
        }

        // ---- the review rows ----

        function test_selectingARowUpdatesTheSums() {
            const p = makePanel("review")
            const header = child(p.root, "headerSummary")
            compare(header.text, "4 of 10 selected · 4.7 GB of 15.3 GB")
            const zoom = rowOf(p, 7)
            mouseClick(child(zoom, "selectionControl"))
            compare(lastCall(p), "toggleCandidate:" + p.viewModel.candidateId(7))
            tryCompare(child(zoom, "selectionSymbol"), "name", "checkmark.circle.fill")
            compare(child(zoom, "selectionSymbol").color, Theme.accent)
            tryCompare(header, "text", "5 of 10 selected · 4.8 GB of 15.3 GB")
            compare(child(p.root, "moveToTrashButton").enabled, true)

            mouseClick(child(zoom, "selectionControl"))
            tryCompare(child(zoom, "selectionSymbol"), "name", "circle")
            tryCompare(header, "text", "4 of 10 selected · 4.7 GB of 15.3 GB")
        }

        function test_aProtectedRowCannotBeSelected() {
            const p = makePanel("review")
            p.viewModel.clearCalls()
            for (const index of [3, 5]) { // in use by a running app; protected location
                const row = rowOf(p, index)
                const control = child(row, "selectionControl")
                compare(control.enabled, false)
                compare(child(row, "selectionSymbol").color, Theme.disabled)
                mouseClick(control)
            }
            compare(p.viewModel.calls.length, 0)
            // The in-use reason shows as a badge, another reason as its own line.
            compare(child(rowOf(p, 3), "titleBadge").visible, true)
            compare(child(rowOf(p, 3), "protectionLine").visible, false)
            compare(child(rowOf(p, 5), "protectionLine").visible, true)
            compare(child(rowOf(p, 5), "titleBadge").visible, false)
        }

        function test_aSelectedRowThatTurnedProtectedCanStillBeDeselected() {
            const p = makePanel({ state: "awaitingConfirmation", candidates: [
                { provider: "deepCleanup", name: "Held cache", size: 5000000, selected: true,
                  risk: "protected", protectionReasonKey: "cleanup.appCacheRunning",
                  targets: [{ path: "/home/u/.cache/held", size: 5000000 }] }] })
            const row = rowOf(p, 0)
            compare(child(row, "selectionControl").enabled, true)
            mouseClick(child(row, "selectionControl"))
            tryCompare(child(row, "selectionSymbol"), "name", "circle")
            compare(child(row, "selectionControl").enabled, false)
        }

        function test_theDisclosureShowsTheTargets() {
            const p = makePanel("review")
            const figma = rowOf(p, 6)
            const frame = child(figma, "detailsFrame")
            compare(frame.visible, false)
            mouseClick(child(figma, "disclosure"))
            compare(figma.isExpanded, true)
            tryCompare(frame, "height", 41) // two lines of 14, 5 between, 8 above
            compare(child(figma, "chevron").rotation, 90)
            compare(child(figma, "targetLines").children.length - 1, 2) // the Repeater is a child too
            mouseClick(child(figma, "disclosure"))
            compare(figma.isExpanded, false)
            tryCompare(frame, "visible", false)
            compare(child(figma, "chevron").rotation, 0)
        }

        function test_collapsingKeepsTheDetailsUntilTheAnimationEnds() {
            const p = makePanel("review", { reduceMotion: false })
            const figma = rowOf(p, 6)
            mouseClick(child(figma, "disclosure"))
            tryCompare(figma, "progress", 1)
            mouseClick(child(figma, "disclosure"))
            compare(figma.isExpanded, false)
            compare(child(figma, "detailsFrame").visible, true)
            // Expanding again during the collapse ends fully open.
            mouseClick(child(figma, "disclosure"))
            tryCompare(figma, "progress", 1)
            compare(child(figma, "detailsFrame").visible, true)
        }

        function test_manyTargetsScrollInTheirOwnList() {
            const targets = []
            for (let i = 0; i < 9; ++i)
                targets.push({ path: "/home/u/Library/Caches/item-" + i, size: 1000000 })
            const p = makePanel({ state: "awaitingConfirmation", candidates: [
                { provider: "applications", name: "Nine", size: 9000000, selected: true, targets: targets }] })
            const row = rowOf(p, 0)
            mouseClick(child(row, "disclosure"))
            tryCompare(child(row, "detailsFrame"), "height", 155)
            const scroller = child(row, "detailScrollView")
            compare(scroller.height, 147)
            compare(scroller.distance, 19)
            fuzzyCompare(scroller.thumbHeight, 147 * 147 / 166, 0.01)
            // Pressing the track below the thumb brings the list to its end.
            const track = child(row, "detailThumbTrack")
            mousePress(track, 4, 146)
            mouseRelease(track, 4, 146)
            tryCompare(scroller, "offset", 19)
            fuzzyCompare(child(row, "detailThumb").y, 147 - scroller.thumbHeight, 0.01)
        }

        function test_aRowKeepsItsExpansionAndOffsetWhenBuiltAgain() {
            const targets = []
            for (let i = 0; i < 9; ++i)
                targets.push({ path: "/home/u/.cache/tool/part-" + i, size: 1000000 })
            const p = makePanel({ state: "awaitingConfirmation", candidates: [
                    { provider: "deepCleanup", name: "Nine parts", size: 9000000, selected: true, targets: targets }],
                generate: [{ provider: "spaceAnalysis", count: 300, name: "Clip %1.mov", size: 25000000 }] })
            const list = child(p.root, "reviewList")
            const id = p.viewModel.candidateId(0)
            mouseClick(child(rowOf(p, 0), "disclosure"))
            tryCompare(child(rowOf(p, 0), "detailsFrame"), "height", 155)
            const track = child(rowOf(p, 0), "detailThumbTrack")
            mousePress(track, 4, 146)
            mouseRelease(track, 4, 146)
            tryCompare(child(rowOf(p, 0), "detailScrollView"), "offset", 19)

            // Far away the row's item is reused for another candidate; back again it is rebuilt.
            const first = rowOf(p, 0)
            list.positionViewAtEnd()
            waitForRendering(p.host)
            // (the row's delegate, which the list hides while it waits in the pool)
            tryVerify(function() { return first.candidateId !== id || !first.parent.parent.visible })
            list.positionViewAtBeginning()
            waitForRendering(p.host)
            const row = child(p.root, "candidateRow_" + id)
            compare(row.isExpanded, true)
            tryCompare(child(row, "detailScrollView"), "offset", 19)
            fuzzyCompare(child(row, "detailThumb").y, 147 - child(row, "detailScrollView").thumbHeight, 0.01)
        }

        function test_scrollingToAProviderGroup() {
            const p = makePanel("review-2000")
            const list = child(p.root, "reviewList")
            list.contentY = list.contentHeight - list.height
            waitForRendering(p.host)
            verify(list.contentY > 1000)
            mouseClick(child(p.root, "providerStatus_deepCleanup"))
            tryVerify(function() { return Math.abs(list.contentY - list.originY) < 1 }, 2000)
            compare(child(p.root, "cleaningView").candidateGroupTarget, "")

            mouseClick(child(p.root, "providerStatus_spaceAnalysis"))
            const firstRow = p.viewModel.reviewCandidates.firstRowOfGroup("spaceAnalysis")
            tryVerify(function() { return list.indexAt(10, list.contentY + 5) === firstRow }, 2000)
            // Lines without rows in the review do not lead anywhere.
            compare(child(p.root, "providerStatus_applications").isNavigable, false)
        }

        function test_theReviewListReusesItsRows() {
            const p = makePanel("review-2000")
            const list = child(p.root, "reviewList")
            compare(list.count, 2000)
            verify(list.contentItem.children.length < 60, "rows built: " + list.contentItem.children.length)
        }

        // The rows the list's delegates in view hold now, how many hold none, and how many hold
        // a row showing another candidate.
        function rowsInView(list) {
            const rows = { names: [], empty: 0, stale: 0 }
            for (let i = 0; i < list.contentItem.children.length; ++i) {
                const entry = list.contentItem.children[i]
                if (!entry.visible || entry.y + entry.height <= list.contentY || entry.y >= list.contentY + list.height)
                    continue
                const row = findChild(entry, "candidateRow_" + entry.candidateId)
                if (!row)
                    rows.empty++
                else if (row.displayName !== entry.displayName)
                    rows.stale++
                else
                    rows.names.push(row.displayName)
            }
            return rows
        }

        // A review longer than the card builds its first rows in the background and shows the
        // list once every row in view is there; a short one builds its rows at once. Either way
        // rows scrolled into view later are there in the frame that shows them.
        function test_theFirstRowsOfALongReviewAreBuiltInTheBackground_data() {
            return [
                { tag: "long review", scenario: "review-2000", inBackground: true },
                { tag: "short review", scenario: "review", inBackground: false },
            ]
        }
        function test_theFirstRowsOfALongReviewAreBuiltInTheBackground(data) {
            // The scan's screen, then its review, as a scan ends.
            const p = makePanel({ state: "scanning" })
            const section = child(p.root, "candidateReviewSection")
            const list = child(section, "reviewList")
            const host = p.host
            const viewModel = p.viewModel
            verify(!section.visible)
            verify(viewModel.loadScenarioText(support.readScenario(data.scenario)))
            let peak = section.rowsBuilding
            let shownWithRowsMissing = false
            const note = function() {
                peak = Math.max(peak, section.rowsBuilding)
                if (section.rowsShown && rowsInView(list).empty > 0)
                    shownWithRowsMissing = true
            }
            section.rowsBuildingChanged.connect(note)
            section.rowsShownChanged.connect(note)
            tryVerify(function() { return section.rowsShown }, 5000, "the rows never show")
            compare(section.rowsBuilding, 0)
            compare(list.opacity, 1)
            verify(!shownWithRowsMissing, "the list showed before its rows were built")
            compare(peak > 0, data.inBackground, "rows built in the background at most: " + peak)
            const first = rowsInView(list)
            compare(first.empty, 0)
            compare(first.stale, 0)
            verify(first.names.length >= (data.inBackground ? 15 : 10), "rows in view: " + first.names.length)

            list.positionViewAtEnd()
            waitForRendering(host)
            const last = rowsInView(list)
            compare(last.empty, 0)
            compare(last.stale, 0)
            compare(section.rowsBuilding, 0)
        }

        // The review replaced while its first rows are still being built (a new scan's result,
        // another language): no row is left counted, and the list shows the new rows.
        function test_aReviewReplacedWhileItsRowsAreBuiltStillShows() {
            const p = makePanel({ state: "scanning" })
            const section = child(p.root, "candidateReviewSection")
            const list = child(section, "reviewList")
            const viewModel = p.viewModel
            verify(viewModel.loadScenarioText(support.readScenario("review-2000")))
            tryVerify(function() { return section.rowsBuilding > 0 }, 5000, "no row built in the background")
            verify(viewModel.loadScenarioText(JSON.stringify({ state: "awaitingConfirmation",
                generate: [{ provider: "spaceAnalysis", count: 300, name: "Replacement %1.mov", size: 25000000 }] })))
            tryVerify(function() { return section.rowsShown }, 5000, "the new rows never show")
            tryCompare(section, "rowsBuilding", 0)
            const rows = rowsInView(list)
            compare(rows.empty, 0)
            compare(rows.stale, 0)
            verify(rows.names.length > 3, "rows in view: " + rows.names.length)
            for (const name of rows.names)
                verify(name.indexOf("Replacement ") === 0, name)
        }

        function test_reviewHeightFollowsTheLayoutState_data() {
            return [
                { tag: "full height", maximumHeight: 640, listAtLeast: 320, cardAtMost: 640 },
                { tag: "lowered", maximumHeight: 300, listAtLeast: 0, cardAtMost: 300 },
            ]
        }
        function test_reviewHeightFollowsTheLayoutState(data) {
            const p = makePanel("review-2000", { maximumHeight: data.maximumHeight })
            const section = child(p.root, "candidateReviewSection")
            compare(section.listMinimumHeight, data.listAtLeast)
            verify(section.height <= data.cardAtMost)
            compare(section.height, data.cardAtMost) // 2,000 rows fill whatever it may take
        }

        // A short screen: however low the shell sets the cap, the card keeps its header and
        // the actions follow it.
        function test_aListWithNoRoomKeepsItsHeader() {
            const p = makePanel("review-2000", { maximumHeight: 0 })
            const section = child(p.root, "candidateReviewSection")
            const header = child(section, "headerSummary")
            verify(section.height >= header.parent.height, "card " + section.height + " under its header")
            const actions = child(p.root, "reviewActions")
            const bottom = actions.mapToItem(p.host, 0, actions.height).y
            verify(bottom <= p.root.implicitHeight, "actions end at " + bottom)
            verify(actions.mapToItem(p.host, 0, 0).y >= section.mapToItem(p.host, 0, section.height).y)
        }

        // The summary keeps its counts whole; with too little room the sizes go, never a count.
        function test_theHeaderKeepsItsCounts_data() {
            return [
                { tag: "English, wide", language: "en", width: 360 },
                { tag: "Chinese, wide", language: "zh-Hans", width: 360 },
                { tag: "English, narrow", language: "en", width: 250 },
                { tag: "Chinese, narrow", language: "zh-Hans", width: 250 },
            ]
        }
        function test_theHeaderKeepsItsCounts(data) {
            const p = makePanel("review-2000", { language: data.language })
            const section = child(p.root, "candidateReviewSection")
            p.root.width = data.width
            waitForRendering(p.host)
            const summary = child(section, "headerSummary")
            const title = child(section, "headerTitle")
            const full = p.viewModel.headerSummary
            const counts = full.split(" · ")[0]
            verify(summary.text.indexOf(counts) === 0, summary.text + " lacks " + counts)
            verify(summary.text === full || summary.text === counts, summary.text)
            verify(summary.text.indexOf("…") < 0)
            compare(summary.truncated, false)
            // Nothing overlaps, and all of it lies on the card.
            verify(title.x + title.width <= summary.x, "title ends at " + (title.x + title.width) + ", summary starts at " + summary.x)
            verify(summary.x + summary.width <= section.width)
            if (data.width === 360)
                compare(summary.text, full)
        }

        // ---- the compact head ----

        // What is drawn on a line: the visible items with nothing visible inside (a Text by
        // the part it paints), in the line's coordinates.
        function drawnPieces(item, line, name, out) {
            if (!item.visible || item.opacity === 0)
                return out
            let inner = 0
            for (let i = 0; i < item.children.length; ++i) {
                drawnPieces(item.children[i], line, name, out)
                if (item.children[i].visible)
                    ++inner
            }
            if (inner === 0 && item.width > 0) {
                const width = item.contentWidth !== undefined && item.font !== undefined ? Math.min(item.width, item.contentWidth)
                                                                                         : item.width
                const at = item.mapToItem(line, 0, 0)
                out.push({ name: name + (item.text !== undefined ? " \"" + item.text + "\"" : ""), x: at.x, width: width })
            }
            return out
        }
        function foldedItems(item, out) {
            for (let i = 0; i < item.children.length; ++i) {
                const inner = item.children[i]
                if (inner.objectName.indexOf("foldedStatus_") === 0 && inner.visible)
                    out.push(inner)
                else
                    foldedItems(inner, out)
            }
            return out
        }
        // No two things drawn on the compact head's line overlap, and all lie on the line.
        function verifyCompactLineApart(root, what) {
            const line = child(root, "compactHead")
            verify(line.visible, what + ": no compact head")
            const pieces = drawnPieces(child(line, "compactTitle"), line, "title", [])
            const folded = foldedItems(line, [])
            verify(folded.length > 0, what + ": no provider folded into the line")
            for (const item of folded)
                drawnPieces(item, line, item.objectName, pieces)
            for (let i = 0; i < pieces.length; ++i) {
                const a = pieces[i]
                verify(a.x >= -0.5 && a.x + a.width <= line.width + 0.5,
                       what + ": " + a.name + " at " + a.x + "+" + a.width + " off a line " + line.width + " wide")
                for (let j = i + 1; j < pieces.length; ++j) {
                    const b = pieces[j]
                    verify(a.x + a.width <= b.x + 0.5 || b.x + b.width <= a.x + 0.5,
                           what + ": " + a.name + " at " + a.x + "+" + a.width + " over " + b.name + " at " + b.x + "+" + b.width)
                }
            }
            return pieces
        }

        // A short screen: the review a scan ends in folds the provider lines into the compact
        // head. They lie apart in the first frame and after every change of what the line holds.
        function test_theCompactHeadIsLaidOutFromItsFirstFrame_data() {
            return [
                { tag: "English", language: "en", other: "zh-Hans", width: 360 },
                { tag: "Chinese", language: "zh-Hans", other: "en", width: 360 },
                { tag: "English, narrow", language: "en", other: "zh-Hans", width: 250 },
                { tag: "Chinese, narrow", language: "zh-Hans", other: "en", width: 250 },
            ]
        }
        function test_theCompactHeadIsLaidOutFromItsFirstFrame(data) {
            const viewModel = support.makeRealViewModel()
            viewModel.localeIdentifier = data.language
            const layout = createTemporaryObject(layoutComponent, top)
            layout.candidateReviewMaximumHeight = 40
            const host = createTemporaryObject(hostComponent, top, { viewModel: viewModel, layoutState: layout, themeMode: "dark" })
            const root = findChild(host, "menuBarView")
            root.width = data.width
            waitForRendering(host)

            // Whether the line went wrong hung on the order its parts heard of the scan's end:
            // a few scans in a row.
            for (let scan = 1; scan <= 3; ++scan) {
                if (scan > 1) {
                    mouseClick(child(root, "doneButton"))
                    tryCompare(viewModel, "appStateName", "idle")
                    tryVerify(function() { return findChild(root, "primaryActionButton") !== null })
                    waitForRendering(host)
                }
                mouseClick(child(root, "primaryActionButton"))
                tryCompare(viewModel, "appStateName", "awaitingConfirmation", 3000)
                waitForReviewRows(root)
                const pieces = verifyCompactLineApart(root, "the first frame of review " + scan)
                if (data.width === 360)
                    verify(pieces.some(p => p.name.indexOf(" \"") > 0 && p.name.indexOf("title") !== 0),
                           "no size on a line with room for them: " + JSON.stringify(pieces))
            }
            saveShot(host, "compact-head-" + data.tag)

            viewModel.localeIdentifier = data.other
            waitForRendering(host)
            verifyCompactLineApart(root, "after the language changed")
            host.themeMode = "light"
            waitForRendering(host)
            verifyCompactLineApart(root, "after the theme changed")
            root.width = data.width === 360 ? 250 : 360
            waitForRendering(host)
            verifyCompactLineApart(root, "after the width changed")
            viewModel.localeIdentifier = data.language
            waitForRendering(host)
            verifyCompactLineApart(root, "back in the first language")

            // The clean and its result change the providers' counts and sizes in place.
            mouseClick(child(root, "moveToTrashButton"))
            tryVerify(function() { return ["completed", "partial"].indexOf(viewModel.appStateName) >= 0 }, 3000)
            waitForRendering(host)
            verifyCompactLineApart(root, "the result's first frame")
        }

        // ---- the panel's height ----

        // The shell's sizing passes after a change, each on a laid-out panel: the passes run.
        function sizeAsTheShell(shell, available) {
            const root = findChild(shell, "menuBarView")
            for (let pass = 1; pass <= 6; ++pass) {
                waitForRendering(shell)
                waitForItemPolished(root)
                const step = support.fitStep(root.implicitHeight, root.reviewShare, available,
                                             shell.layoutState.candidateReviewMaximumHeight)
                if (step.action === "setReviewLimit") {
                    shell.layoutState.candidateReviewMaximumHeight = step.reviewLimit
                    continue
                }
                if (step.action === "resize")
                    shell.height = Math.ceil(step.height)
                waitForRendering(shell)
                return pass
            }
            fail("the sizing passes never settle in " + available)
        }

        // A review near the screen's height: opening and closing a row's details, closing and
        // opening the panel, another language; after each the panel is as tall as its content up
        // to the space, the same height each time the content is the same, and the compact head
        // only where the full head would leave the list fewer than three rows.
        function test_thePanelKeepsToItsContentAsRowsOpenAndClose_data() {
            return [
                { tag: "English, a little short of room", language: "en", room: -40 },
                { tag: "Chinese, a little short of room", language: "zh-Hans", room: -40 },
                { tag: "English, some room to spare", language: "en", room: 90 },
                { tag: "Chinese, some room to spare", language: "zh-Hans", room: 90 },
                { tag: "English, a short screen", language: "en", room: -330 },
                { tag: "Chinese, a short screen", language: "zh-Hans", room: -330 },
            ]
        }
        function test_thePanelKeepsToItsContentAsRowsOpenAndClose(data) {
            const scenario = JSON.parse(support.readScenario("review"))
            const first = scenario.candidates[0]
            first.targets = []
            for (let i = 0; i < 8; ++i)
                first.targets.push({ path: "$HOME/Downloads/part-" + i + ".iso", size: 100000000 + i })
            const viewModel = createTemporaryObject(viewModelComponent, top)
            viewModel.localeIdentifier = data.language
            verify(viewModel.loadScenarioText(JSON.stringify(scenario)))
            const layout = createTemporaryObject(layoutComponent, top)
            const shell = createTemporaryObject(shellComponent, top, { viewModel: viewModel, layoutState: layout })
            const root = findChild(shell, "menuBarView")
            waitForReviewRows(root)
            const section = child(root, "candidateReviewSection")

            // The whole content, on a screen with room for everything.
            sizeAsTheShell(shell, 5000)
            const whole = root.implicitHeight
            compare(shell.height, Math.ceil(whole))
            const available = whole + data.room

            const heights = {}
            const check = function(what) {
                const passes = sizeAsTheShell(shell, available)
                verify(passes <= 3, what + ": " + passes + " passes")
                const at = what + " in " + available + ": panel " + shell.height + ", content " + root.implicitHeight
                verify(shell.height <= available + 1, at)
                verify(Math.abs(shell.height - Math.min(available, root.implicitHeight)) <= 1, at)
                if (shell.height < available - 1)
                    verify(section.height >= section.naturalHeight - 1, at + ": rows cut below empty room")
                if (child(root, "compactHead").visible)
                    verify(layout.candidateReviewMaximumHeight < section.comfortableHeight, at + ": a compact head with room")
                saveShot(shell, "panel-height-" + data.tag + "-" + what)
                return shell.height
            }
            heights.review = check("review")
            const row = rowOf({ root: root, viewModel: viewModel }, 0)
            mouseClick(child(row, "disclosure"))
            heights.opened = check("a row opened")
            verify(heights.opened >= heights.review)
            mouseClick(child(row, "disclosure"))
            compare(check("the row closed"), heights.review)
            mouseClick(child(row, "disclosure"))
            compare(check("opened again"), heights.opened)
            mouseClick(child(row, "disclosure"))
            // Closed and opened again: the shell starts from the normal cap.
            layout.resetCandidateReviewHeight()
            compare(check("the panel opened again"), heights.review)
            // As low a cap as any earlier pass could have left.
            layout.candidateReviewMaximumHeight = 0
            compare(check("from a cap at nothing"), heights.review)
            viewModel.localeIdentifier = data.language === "en" ? "zh-Hans" : "en"
            check("the other language")
            viewModel.localeIdentifier = data.language
            compare(check("the first language again"), heights.review)
            shell.themeMode = "dark"
            compare(check("dark"), heights.review)
        }

        // ---- the actions ----

        function test_cancelIsShownOnlyWhileScanning_data() {
            return [
                { tag: "scanning", scenario: "scanning", cancel: true },
                { tag: "review", scenario: "review", cancel: false },
                { tag: "cleaning", scenario: "cleaning", cancel: false },
                { tag: "results", scenario: "results", cancel: false },
            ]
        }
        function test_cancelIsShownOnlyWhileScanning(data) {
            const p = makePanel(data.scenario)
            compare(child(p.root, "cancelButton").visible, data.cancel)
            compare(child(p.root, "reviewActions").visible, !data.cancel)
            if (data.cancel) {
                mouseClick(child(p.root, "cancelButton"))
                compare(lastCall(p), "resetToIdle")
                verify(p.viewModel.calls.indexOf("cancelCurrentWork") >= 0)
                tryVerify(function() { return findChild(p.root, "idleView") !== null })
            }
        }

        function test_reviewActionsByState_data() {
            return [
                { tag: "awaiting confirmation", scenario: "review", move: true, done: true, doneKey: "view.cancel" },
                { tag: "cleaning", scenario: "cleaning", move: false, done: false, doneKey: "view.done" },
                { tag: "results", scenario: "results", move: false, done: true, doneKey: "view.done" },
            ]
        }
        function test_reviewActionsByState(data) {
            const p = makePanel(data.scenario)
            compare(child(p.root, "moveToTrashButton").enabled, data.move)
            compare(child(p.root, "doneButton").enabled, data.done)
            compare(child(p.root, "doneButton").text, Texts.text(data.doneKey))
            p.viewModel.clearCalls()
            mouseClick(child(p.root, "moveToTrashButton"))
            compare(p.viewModel.calls.indexOf("executeSelectedCandidates") >= 0, data.move)
        }

        function test_nothingSelectedDisablesTheMove() {
            const p = makePanel({ state: "awaitingConfirmation", candidates: [
                { provider: "deepCleanup", nameKey: "source.pipCache", size: 3000000, selected: false,
                  targets: [{ path: "/home/u/.cache/pip", size: 3000000 }] }] })
            compare(child(p.root, "moveToTrashButton").enabled, false)
            compare(child(p.root, "noCleanupItems").visible, false)
        }

        function test_noEligibleRowSaysSo() {
            const p = makePanel({ state: "awaitingConfirmation", candidates: [
                { provider: "deepCleanup", nameKey: "source.chromeCache", size: 3000000, risk: "protected",
                  protectionReasonKey: "cleanup.appCacheRunning", targets: [] }] })
            compare(child(p.root, "noCleanupItems").visible, true)
            compare(child(p.root, "candidateReviewSection").visible, true)
        }

        // ---- the idle screen ----

        function test_swapHintReplacesThePrompt_data() {
            return [
                { tag: "little free space, swap known", free: 9999999999, swap: 0, hint: true },
                { tag: "enough free space, swap below the limit", free: 10000000000, swap: 3999999999, hint: false },
                { tag: "heavy swap", free: 1e12, swap: 4000000000, hint: true },
                { tag: "little free space, swap unknown", free: 5000000000, swap: null, hint: false },
            ]
        }
        function test_swapHintReplacesThePrompt(data) {
            const p = makePanel({ state: "idle", availableDiskBytes: data.free, swapUsedBytes: data.swap })
            const prompt = child(p.root, "idlePrompt")
            compare(prompt.text === Texts.text("idle.safeScanDescription"), !data.hint)
        }

        function test_theDiskAccessCardAppearsOnlyWithoutAccess() {
            let p = makePanel("idle-limited")
            compare(child(p.root, "diskAccessHint").visible, true)
            mouseClick(child(p.root, "openSettingsButton"))
            compare(lastCall(p), "openFullDiskAccessSettings")
            const withCard = child(p.root, "idleView").implicitHeight
            p = makePanel("idle")
            compare(child(p.root, "diskAccessHint").visible, false)
            verify(child(p.root, "idleView").implicitHeight < withCard)
        }

        function test_theRoundButtonStartsAScan() {
            const p = makePanel("idle")
            const button = child(p.root, "primaryActionButton")
            mouseClick(button, 4, 4) // a corner of its square lies outside the circle
            compare(p.viewModel.calls.length, 0)
            // The scan's screen is built in the background; until it is there the idle screen
            // stays, so the panel never shows the head alone.
            const idleHeight = p.root.implicitHeight
            const heights = []
            const noteHeight = function() { heights.push(p.root.implicitHeight) }
            p.root.implicitHeightChanged.connect(noteHeight)
            mouseClick(button)
            compare(lastCall(p), "startQuickClean")
            const screen = child(p.root, "cleaningScreenLoader")
            tryVerify(function() { return screen.status === Loader.Ready })
            p.root.implicitHeightChanged.disconnect(noteHeight)
            compare(findChild(p.root, "idleView"), null)
            verify(child(p.root, "cleaningView").visible)
            tryCompare(child(p.root, "scanProgressPrompt"), "text", Texts.text("view.preparingUnifiedScan"))
            const least = Math.min(idleHeight, p.root.implicitHeight) - 1
            for (const height of heights)
                verify(height >= least, "the panel " + height + " tall while the screens changed, " + least + " before and after")
        }

        // ---- tooltips ----

        function test_tooltipsOnlyWhenTheTextIsCut() {
            const p = makePanel("review")
            const overlay = child(p.root, "tooltipOverlay")
            const bubble = child(overlay, "candidateTooltip")

            const longName = child(rowOf(p, 1), "candidateName")
            verify(longName.truncated)
            mouseMove(longName, 5, 5)
            tryCompare(bubble, "visible", true)
            compare(child(bubble, "tooltipText").text, longName.fullText)
            verify(bubble.x >= 8 && bubble.x + bubble.width <= overlay.width - 8 + 0.5)
            waitForRendering(p.host)
            grabImage(p.host).save(support.screenshotDir + "/tooltip-light-en.png")

            const shortName = child(rowOf(p, 7), "candidateName")
            verify(!shortName.truncated)
            mouseMove(shortName, 5, 5)
            tryCompare(bubble, "visible", false)
            compare(TooltipCenter.anchor, null)

            // The badge always explains itself.
            const badge = child(rowOf(p, 3), "titleBadge")
            mouseMove(badge, 3, 3)
            tryCompare(bubble, "visible", true)
            compare(child(bubble, "tooltipText").text, Texts.text("cleanup.appCacheRunning"))

            // Scrolling the list takes the bubble away.
            child(p.root, "reviewList").contentY += 10
            tryCompare(bubble, "visible", false)
        }

        // A name whose marks stack far above and below its line (Zalgo text) draws nothing
        // over the rows around it: only its own row differs from the same name without them.
        function test_noRowDrawsOutsideItself_data() {
            return [
                { tag: "thirty marks, drawn as written", marks: 30, drawsTall: true },
                { tag: "two hundred marks, spelled out", marks: 200, drawsTall: false },
            ]
        }
        function test_noRowDrawsOutsideItself(data) {
            const scenario = function(name) {
                const target = function(n) { return [{ path: "$HOME/Downloads/" + n, size: 1000000 }] }
                return {
                    state: "awaitingConfirmation",
                    candidates: [
                        { provider: "spaceAnalysis", name: "Above one.iso", size: 3000000, targets: target("Above one.iso") },
                        { provider: "spaceAnalysis", name: "Above two.iso", size: 2000000, targets: target("Above two.iso") },
                        { provider: "spaceAnalysis", name: name, size: 1500000, targets: target("a.iso") },
                        { provider: "spaceAnalysis", name: "Below one.iso", size: 1000000, targets: target("Below one.iso") },
                        { provider: "spaceAnalysis", name: "Below two.iso", size: 900000, targets: target("Below two.iso") },
                    ]
                }
            }
            const shots = []
            let rect = null
            for (const name of ["a" + "\u0301".repeat(data.marks) + ".iso", "a.iso"]) {
                const p = makePanel(scenario(name))
                const row = rowOf(p, 2)
                if (rect === null)
                    rect = row.mapToItem(p.host, 0, 0, row.width, row.height)
                saveShot(p.host, "marks-" + data.marks + "-" + shots.length)
                shots.push(support.screenshotDir + "/marks-" + data.marks + "-" + shots.length + ".png")
                if (shots.length === 1 && data.drawsTall) {
                    // The fixture shows the fault: the same row unclipped draws over others.
                    row.clip = false
                    waitForRendering(p.host)
                    saveShot(p.host, "marks-unclipped")
                    verify(support.pixelsDifferingOutside(support.screenshotDir + "/marks-unclipped.png", shots[0],
                                                          rect.x, rect.y, rect.width, rect.height) > 0,
                           "the marks never reach beyond their row")
                    row.clip = true
                }
            }
            compare(support.pixelsDifferingOutside(shots[0], shots[1], rect.x, rect.y, rect.width, rect.height), 0)
        }

        // A path of right-to-left folders reads from the root to the leaf, left to right, in its
        // target line, its tooltip and a sentence that holds it.
        function test_aRightToLeftPathKeepsItsFoldersInOrder() {
            const p = makePanel({
                state: "awaitingConfirmation",
                candidates: [{ provider: "projectArtifacts", name: "node_modules", size: 5000000, expanded: true,
                               targets: [{ path: "$HOME/Documents/\u05e4\u05e8\u05d5\u05d9\u05e7\u05d8 \u05e9\u05dc\u05d9/"
                                                 + "\u05d0\u05ea\u05e8/node_modules", size: 5000000 }] }]
            })
            const section = child(p.root, "candidateReviewSection")
            section.setExpanded(p.viewModel.candidateId(0), true)
            const row = rowOf(p, 0)
            tryVerify(function() { return findChild(row, "targetPath") !== null })
            const path = child(row, "targetPath")
            waitForRendering(p.host)
            saveShot(p.host, "right-to-left-path")
            const inOrder = function(text, font, parts) {
                const spans = support.partSpans(text, font)
                compare(spans.length, parts, text)
                for (let i = 1; i < spans.length; ++i)
                    verify(spans[i - 1][1] <= spans[i][0] + 0.5, "part " + i + " drawn before the one above it: " + escaped(text))
            }
            inOrder(path.text, path.font, 5)
            // The bubble shows the text the line draws.
            compare(path.fullText, path.text)
            const sentence = Texts.drawn(path.fullText.replace(/[\u200e\u2066-\u2069]/g, "") + " is a share that may not answer")
            inOrder(sentence, path.font, 5)
        }

        // Emoji names in both themes and languages, for a look: with a colour emoji font
        // installed each sequence is one picture or its parts side by side, never a glyph over
        // the letters after it; the drawn text leaves the emoji's selector to its characters.
        function test_emojiNames_data() {
            const rows = []
            for (const theme of ["light", "dark"])
                for (const language of ["en", "zh-Hans"])
                    rows.push({ tag: theme + "-" + language, theme: theme, language: language })
            return rows
        }
        function test_emojiNames(data) {
            const names = ["\u2764\ufe0f notes.mov", "1\ufe0f\u20e3 first.mov", "#\ufe0f\u20e3 tag.mov",
                           "\ud83c\udff3\ufe0f\u200d\ud83c\udf08 pride.png", "\ud83e\uddd1\ud83c\udffd\u200d\ud83d\udcbb dev.mov",
                           "\ud83d\udc69\ud83c\udffb\u200d\u2764\ufe0f\u200d\ud83d\udc8b\u200d\ud83d\udc68\ud83c\udffc kiss.jpg",
                           "\ud83d\udc68\u200d\ud83d\udc69\u200d\ud83d\udc67 family.mov"]
            const p = makePanel({
                state: "awaitingConfirmation",
                candidates: names.map((n, i) => ({ provider: "spaceAnalysis", name: n, size: 9000000 - i * 1000000,
                                                    targets: [{ path: "$HOME/Movies/" + n, size: 9000000 - i * 1000000 }] }))
            }, { theme: data.theme, language: data.language })
            child(p.root, "candidateReviewSection").setExpanded(p.viewModel.candidateId(5), true)
            waitForRendering(p.host)
            for (let i = 0; i < names.length; ++i) {
                const name = child(rowOf(p, i), "candidateName")
                compare(name.text, names[i].replace(/\ufe0f/g, ""))
                verify(name.implicitWidth > 0)
            }
            saveShot(p.host, "emoji-names-" + data.tag)
        }

        // ---- language ----

        // A text for a failure message that reads the same on any console: every character
        // outside printable ASCII as its code point.
        function escaped(text) {
            return JSON.stringify(String(text)).replace(/[^\x20-\x7e]/g,
                c => "\\u" + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, "0"))
        }
        // Each text follows the language at once: it reads what the tables give its key in
        // the language now chosen (what the texts say is the tables' business, not this test's).
        function test_aLanguageChangeRedrawsEveryText() {
            const p = makePanel("review")
            const shown = () => [
                { what: "the done button", item: child(p.root, "doneButton"), key: "view.cancel" },
                { what: "the move button", item: child(p.root, "moveToTrashButton"), key: "view.moveToTrash" },
                { what: "the header's title", item: child(p.root, "headerTitle"), key: "view.cleanupItems" },
                { what: "a row named by a key", item: child(rowOf(p, 2), "candidateName"), key: "source.npmCache" },
                { what: "the startup disk", item: child(p.root, "startupDiskText"),
                  expected: language => TextTables.format("app.startupDiskHeader", language,
                                                          [TextTables.byteCount(p.viewModel.availableDiskBytes, language)]) },
                { what: "the header's sums", item: child(p.root, "headerSummary"), expected: () => p.viewModel.headerSummary },
            ]
            const verifyAllIn = function(language) {
                for (const t of shown()) {
                    const expected = t.key !== undefined ? TextTables.resolve(t.key, language) : t.expected(language)
                    verify(expected.length > 0 && expected !== t.key, t.what + ": no text in " + language)
                    tryVerify(() => t.item.text === expected, 1000,
                              t.what + " in " + language + ": " + escaped(t.item.text) + ", not " + escaped(expected))
                }
            }
            verifyAllIn("en")
            p.viewModel.localeIdentifier = "zh-Hans"
            verifyAllIn("zh-Hans")
            p.viewModel.localeIdentifier = "en"
            verifyAllIn("en")
        }

        // ---- the real view model ----

        function rowNamed(item, name) {
            if (!item)
                return null
            if (item.objectName.indexOf("candidateRow_") === 0 && item.displayName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = rowNamed(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_thePanelRunsOnTheRealViewModel() {
            const viewModel = support.makeRealViewModel()
            const layout = createTemporaryObject(layoutComponent, top)
            const host = createTemporaryObject(hostComponent, top, { viewModel: viewModel, layoutState: layout })
            const root = findChild(host, "menuBarView")
            waitForRendering(host)

            mouseClick(child(root, "primaryActionButton"))
            tryCompare(viewModel, "appStateName", "awaitingConfirmation", 3000)
            waitForReviewRows(root)
            compare(child(root, "reviewList").count, 3)
            compare(child(root, "headerSummary").text, viewModel.headerSummary)
            compare(child(root, "doneButton").text, "Cancel")

            // The held cache cannot be chosen; the project row can.
            const held = rowNamed(root, "Held cache")
            verify(held)
            compare(child(held, "selectionControl").enabled, false)
            compare(child(held, "titleBadge").visible, true)
            mouseClick(child(held, "selectionControl"))
            compare(viewModel.selectedCount, 1)
            const site = rowNamed(root, "site")
            mouseClick(child(site, "selectionControl"))
            tryCompare(viewModel, "selectedCount", 2)
            tryCompare(child(site, "selectionSymbol"), "name", "checkmark.circle.fill")
            compare(child(root, "headerSummary").text, viewModel.headerSummary)

            viewModel.localeIdentifier = "zh-Hans"
            tryCompare(child(root, "doneButton"), "text", "取消")
            compare(child(root, "headerSummary").text, viewModel.headerSummary)
            verify(viewModel.headerSummary.indexOf("已选") === 0)
            viewModel.localeIdentifier = "en"

            mouseClick(child(root, "moveToTrashButton"))
            tryCompare(viewModel, "appStateName", "completed", 3000)
            tryCompare(child(site, "selectionSymbol"), "name", "checkmark.circle")
            compare(child(root, "doneButton").text, "Done")
            compare(child(root, "moveToTrashButton").enabled, false)
            mouseClick(child(root, "doneButton"))
            tryCompare(viewModel, "appStateName", "idle")
            tryVerify(function() { return findChild(root, "idleView") !== null })
        }

        // ---- names from outside ----

        // A text item draws its text as it is: plain, or left to guess on a text with no markup.
        function drawsPlain(item) {
            return item.textFormat === Text.PlainText
                || (item.textFormat === Text.AutoText && !support.mightBeRichText(item.text))
        }
        function verifyAllDrawnPlain(item) {
            for (const t of visibleTexts(item, []))
                verify(drawsPlain(t.item), "drawn as markup: " + t.text)
        }

        // Names read from disk or from a manifest reach the review, the details, the tooltip and
        // the result as their literal text: never as markup (nothing is fetched from the local
        // server the image points at), with controls and direction characters spelled out as
        // their code points (\u{202E}).
        // `file` is the name on disk (percent-encoded bytes in `encodedFile`) when it differs.
        function test_outsideNamesAreShownAsText_data() {
            const server = "http://127.0.0.1:" + support.serverPort
            const image = '<img src="' + server + '/pixel.png?user=leak" width=200 height=40>innocent-app'
            const link = '<a href="' + server + '/click">open me</a>.pdf'
            return [
                { tag: "an image from a local server", name: image, shown: image,
                  file: '<img src=pixel.png width=200>innocent.png' },
                { tag: "font and line break", name: '<font color=red size=6>URGENT<br>pay now.mp4',
                  shown: '<font color=red size=6>URGENT<br>pay now.mp4' },
                { tag: "bold", name: "<b>quarterly</b> report.pdf", shown: "<b>quarterly</b> report.pdf" },
                { tag: "a link", name: link, shown: link, file: "<a href=x>open me</a>.pdf" },
                { tag: "entities", name: "&lt;b&gt;safe&lt;/b&gt; &amp; sound.txt", shown: "&lt;b&gt;safe&lt;/b&gt; &amp; sound.txt" },
                { tag: "right-to-left override", name: "invoice_\u202e4pm.exe", shown: "invoice_\\u{202E}4pm.exe" },
                { tag: "isolates", name: "photo\u2067gpj.exe\u2069.png", shown: "photo\\u{2067}gpj.exe\\u{2069}.png" },
                { tag: "marks and embeddings", name: "a\u200fb\u061cc\u202bd\u202ce", shown: "a\\u{200F}b\\u{061C}c\\u{202B}d\\u{202C}e" },
                { tag: "newline", name: "line1\nline2.txt", shown: "line1\\u{000A}line2.txt" },
                { tag: "tab and escape", name: "a\tb\u001b[31mc\u007f.txt", shown: "a\\u{0009}b\\u{001B}[31mc\\u{007F}.txt" },
                { tag: "C1 control", name: "next\u0085line\u009b.txt", shown: "next\\u{0085}line\\u{009B}.txt" },
                { tag: "invalid bytes on disk", name: "clip\ufffd\ufffd\ufffd.mp4", shown: "clip\ufffd\ufffd\ufffd.mp4",
                  encodedFile: "clip%ED%A0%80.mp4", file: "clip\\xED\\xA0\\x80.mp4" },
                { tag: "a lone surrogate in a manifest", name: "app\ud800x", shown: "app\\u{D800}x", file: "app-x" },
                // Right-to-left text: a joiner that is part of the word is drawn as written; an
                // escape is drawn set apart, so that it still reads left to right.
                // A path with it reads from the root to the leaf: each folder name set apart in
                // the details, each slash between left-to-right marks in a sentence.
                { tag: "a Persian word with its non-joiner", name: "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645.mov",
                  shown: "\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645.mov", rightToLeft: true },
                { tag: "a zero-width space in a right-to-left name", name: "\u0645\u06cc\u200b\u062e\u0648\u0627\u0647\u0645.mov",
                  shown: "\u0645\u06cc\\u{200B}\u062e\u0648\u0627\u0647\u0645.mov",
                  drawn: "\u0645\u06cc\u2066\\u{200B}\u2069\u062e\u0648\u0627\u0647\u0645.mov", rightToLeft: true },
            ]
        }
        function test_outsideNamesAreShownAsText(data) {
            const connections = support.serverConnections()
            const encoded = data.encodedFile !== undefined ? data.encodedFile
                                                           : encodeURIComponent(data.file !== undefined ? data.file : data.name)
            const shownFile = data.file !== undefined ? data.file : data.shown
            const drawn = data.drawn !== undefined ? data.drawn : data.shown
            const inName = data.drawn !== undefined ? drawn : shownFile
            // A path in a sentence, and a target's path.
            const inSentence = function(path) { return data.rightToLeft ? path.split("/").join("\u200e/\u200e") : path }
            const targetPath = function(folders) {
                return data.rightToLeft ? "\u200e" + folders.concat([inName]).map(f => "\u2068" + f + "\u2069").join("/")
                                        : folders.concat([inName]).join("/")
            }
            const viewModel = support.makeRealViewModelNamed(data.name, encoded)
            const layout = createTemporaryObject(layoutComponent, top)
            const host = createTemporaryObject(hostComponent, top, { viewModel: viewModel, layoutState: layout })
            const root = findChild(host, "menuBarView")
            waitForRendering(host)
            mouseClick(child(root, "primaryActionButton"))
            tryCompare(viewModel, "appStateName", "awaitingConfirmation", 3000)
            waitForReviewRows(root)
            // Give a request time to arrive: none may.
            wait(300)
            compare(support.serverConnections(), connections, "the review fetched from the network")

            // The rows: the file under its own name, the application's cache under its name.
            const file = rowNamed(root, data.shown)
            verify(file, "no row named " + JSON.stringify(data.shown))
            compare(child(file, "candidateName").text, drawn)
            const cache = rowNamed(root, data.shown + " cache")
            verify(cache, "no row named " + JSON.stringify(data.shown + " cache"))
            const protection = child(cache, "protectionLine")
            verify(protection.visible)
            verify(protection.text.endsWith(" " + inSentence("/home/tester/.cache/") + inName), escaped(protection.text))

            // The details and the tooltip.
            mouseClick(child(file, "disclosure"))
            tryVerify(function() { return findChild(file, "targetPath") !== null })
            compare(child(file, "targetPath").text, targetPath(["~", "Downloads"]))
            const name = child(file, "candidateName")
            TooltipCenter.publish(name, name.fullText, 0)
            const tooltip = child(root, "tooltipText")
            tryCompare(tooltip, "visible", true)
            compare(tooltip.text, drawn)
            waitForRendering(host)
            verifyAllDrawnPlain(host)
            saveShot(host, "outside-name-" + data.tag + "-review")
            TooltipCenter.anchor = null

            // The result after a clean that failed for a reason naming the path.
            mouseClick(child(root, "moveToTrashButton"))
            tryVerify(function() { return ["completed", "partial"].indexOf(viewModel.appStateName) >= 0 }, 3000)
            const cleaned = rowNamed(root, data.shown)
            verify(cleaned)
            const outcome = child(cleaned, "outcomeLine")
            tryCompare(outcome, "visible", true)
            verify(outcome.text.endsWith(" " + inSentence("/home/tester/Downloads/") + inName), escaped(outcome.text))
            waitForRendering(host)
            verifyAllDrawnPlain(host)
            saveShot(host, "outside-name-" + data.tag + "-result")

            wait(300)
            compare(support.serverConnections(), connections, "the details or the result fetched from the network")
        }

        // Files whose names differ only in bytes that are not UTF-8 read apart, in their rows,
        // and in their details; a real backslash never passes for such a byte.
        function test_namesThatAreNotUtf8ReadApart() {
            const files = [
                { encoded: "twin%FF.iso", shown: "twin\\xFF.iso" },
                { encoded: "twin%FE.iso", shown: "twin\\xFE.iso" },
                { encoded: "twin%5CxFF.iso", shown: "twin\\\\xFF.iso" },
                { encoded: "twin%EF%BF%BD.iso", shown: "twin\ufffd.iso" },
            ]
            const viewModel = support.makeRealViewModelWithFiles(files.map(f => f.encoded))
            const layout = createTemporaryObject(layoutComponent, top)
            const host = createTemporaryObject(hostComponent, top, { viewModel: viewModel, layoutState: layout })
            const root = findChild(host, "menuBarView")
            waitForRendering(host)
            mouseClick(child(root, "primaryActionButton"))
            tryCompare(viewModel, "appStateName", "awaitingConfirmation", 3000)
            waitForReviewRows(root)
            compare(child(root, "reviewList").count, files.length)
            const shownPaths = []
            for (const f of files) {
                const row = rowNamed(root, f.shown)
                verify(row, "no row named " + f.shown)
                compare(child(row, "candidateName").text, f.shown)
                mouseClick(child(row, "disclosure"))
                tryVerify(function() { return findChild(row, "targetPath") !== null })
                const path = child(row, "targetPath").text
                compare(path, "~/Downloads/" + f.shown)
                verify(shownPaths.indexOf(path) < 0, path + " shown for two files")
                shownPaths.push(path)
            }
            saveShot(host, "names-that-are-not-utf8")
        }

        // The engine the panel runs in reaches nothing outside the program's own resources.
        function test_thePanelEngineFetchesNothingFromTheNetwork() {
            const connections = support.serverConnections()
            const remote = support.imageThroughPanelEngine("http://127.0.0.1:" + support.serverPort + "/probe.png")
            verify(remote)
            tryCompare(remote, "status", Image.Error, 3000)
            const own = support.imageThroughPanelEngine("qrc:/icons/checkmark.circle.svg")
            tryCompare(own, "status", Image.Ready, 3000)
            wait(200)
            compare(support.serverConnections(), connections)
        }

        // Text in the auxiliary tone reaches 4.5:1 on the card it sits on, in both themes; the
        // icons keep the token itself.
        function luminance(c) {
            const f = (v) => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b)
        }
        function contrast(a, b) {
            const la = luminance(a), lb = luminance(b)
            return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05)
        }
        function test_auxiliaryTextIsReadable_data() {
            return [{ tag: "light", theme: "light" }, { tag: "dark", theme: "dark" }]
        }
        function test_auxiliaryTextIsReadable(data) {
            const p = makePanel({ state: "awaitingConfirmation",
                providerStatuses: [{ provider: "applications", outcome: "partial", candidateCount: 0 }],
                candidates: [{ provider: "deepCleanup", name: "Cache", size: 5000000, selected: true,
                               targets: [{ path: "/home/u/.cache/c", size: 5000000 }] }] }, { theme: data.theme })
            const detail = child(p.root, "detailText")
            compare(detail.text, Texts.text("provider.partial"))
            compare(detail.color.toString(), Theme.auxiliaryText.toString())
            // The lightest background the text meets: the card over the panel's surface.
            const image = grabImage(p.host)
            const at = detail.mapToItem(p.host, -4, detail.height / 2)
            const background = image.pixel(Math.round(at.x), Math.round(at.y))
            verify(contrast(Theme.auxiliaryText, background) >= 4.5,
                   data.theme + ": " + contrast(Theme.auxiliaryText, background).toFixed(2))
            verify(contrast(Theme.auxiliaryText, data.theme === "light" ? Qt.rgba(1, 1, 1, 1) : Qt.rgba(0.25, 0.25, 0.25, 1)) >= 4.5)
        }

        // With Reduce Motion no animation runs; without it they do.
        function test_reduceMotionStopsEveryAnimation_data() {
            return [{ tag: "reduce motion", reduceMotion: true }, { tag: "motion", reduceMotion: false }]
        }
        function test_reduceMotionStopsEveryAnimation(data) {
            const p = makePanel("scanning", { reduceMotion: data.reduceMotion })
            compare(Theme.reduceMotion, data.reduceMotion)
            const circle = child(p.root, "cleaningCircle")
            compare(circle.breathes, !data.reduceMotion)
            const phase = circle.phase
            wait(300)
            compare(circle.phase !== phase, !data.reduceMotion, "phase " + phase + " then " + circle.phase)
            const running = child(child(p.root, "providerStatus_projectArtifacts"), "runningProviderIcon")
            verify(running.visible)
            const angle = running.arrowsRotation
            wait(200)
            compare(running.arrowsRotation !== angle, !data.reduceMotion)
            // A button's press feedback: at once with Reduce Motion, animated without.
            const cancel = child(p.root, "cancelButton")
            mousePress(cancel)
            compare(cancel.scale === 0.98, data.reduceMotion)
            mouseRelease(cancel)
        }

        // ---- screenshots ----

        function test_screenshots_data() {
            const rows = []
            for (const scenario of ["idle", "idle-limited", "scanning", "review", "results"])
                for (const theme of ["light", "dark"])
                    for (const language of ["en", "zh-Hans"])
                        rows.push({ tag: scenario + "-" + theme + "-" + language, scenario: scenario, theme: theme, language: language })
            return rows
        }
        function test_screenshots(data) {
            const p = makePanel(data.scenario, { theme: data.theme, language: data.language })
            if (data.scenario === "review") {
                const section = child(p.root, "candidateReviewSection")
                section.setExpanded(p.viewModel.candidateId(4), true)
            }
            waitForRendering(p.host)
            const image = grabImage(p.host)
            compare(image.width, 360)
            const file = support.screenshotDir + "/" + data.tag + ".png"
            support.removeFile(file)
            image.save(file)
            verify(support.fileExists(file), file)

            // The action circle is drawn in the brand colour (above its title).
            const circle = child(p.root, "actionCircle")
            const point = circle.mapToItem(p.host, circle.width / 2, 14)
            const pixel = image.pixel(Math.round(point.x), Math.round(point.y))
            fuzzyCompare(pixel.r, Theme.brand.r, 0.02)
            fuzzyCompare(pixel.g, Theme.brand.g, 0.02)
            fuzzyCompare(pixel.b, Theme.brand.b, 0.02)

            // Every text comes from the tables: no dotted key on screen, and Chinese is drawable.
            const texts = visibleTexts(p.host, [])
            verify(texts.length >= 3)
            const rawKey = /^(app|idle|home|view|scan|provider|outcome|candidate|cleanup|error|source|diagnostic|date|menu|update)\.[A-Za-z]+/
            let han = 0
            for (const t of texts) {
                verify(!rawKey.test(t.text), "raw key on screen: " + t.text)
                compare(support.charactersWithoutGlyph(t.text), "", "no font draws part of " + t.text)
                if (/[\u4e00-\u9fff]/.test(t.text))
                    ++han
            }
            compare(han > 0, data.language === "zh-Hans")
        }
    }
}
