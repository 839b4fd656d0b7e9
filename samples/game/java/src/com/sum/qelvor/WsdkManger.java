package com.sum.qelvor;

import android.app.Activity;
import com.sum.qelvor.domain.PayInfor;
import com.sum.qelvor.domain.RoleInfo;
import org.aotengine.standins.Journal;

/** Stand-in of the platform SDK's manager; every call is recorded in the Journal. */
public final class WsdkManger {
    private static WsdkManger instance;

    private WsdkManger() {}

    /** The one manager; null while a test has told "getInstance" to answer null. */
    public static synchronized WsdkManger getInstance(Activity activity) {
        Journal.call("getInstance").arg("Activity", activity).done();
        if (Journal.answersNull("getInstance")) return null;
        if (instance == null) instance = new WsdkManger();
        return instance;
    }

    public void init(Activity activity) {
        Journal.call("init").arg("Activity", activity).done();
    }

    public void login(Activity activity) {
        Journal.call("login").arg("Activity", activity).done();
    }

    public void LoginOut(Activity activity) {
        Journal.call("LoginOut").arg("Activity", activity).done();
    }

    public void pay(Activity activity, PayInfor info) {
        Journal.call("pay").arg("Activity", activity).arg("PayInfor", info).done();
    }

    public void setRoleInfo(RoleInfo info) {
        Journal.call("setRoleInfo").arg("RoleInfo", info).done();
    }

    public int showExitDialod(Activity activity) {
        Journal.call("showExitDialod").arg("Activity", activity).done();
        return Journal.integer("showExitDialod", 1);
    }
}
