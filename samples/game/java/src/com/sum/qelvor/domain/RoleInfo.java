package com.sum.qelvor.domain;

import org.aotengine.standins.Journal;

/** Stand-in of the platform SDK's role information; each setter is recorded in the Journal. */
public final class RoleInfo {
    private String roleId;
    private String roleName;
    private String serverId;
    private String serverName;
    private String roleLevel;
    private String vipLevel;
    private String partyName;
    private String gameRoleBalance;
    private String gameRolePower;
    private String profession;
    private String professionId;
    private String friendlist;
    private String gameRoleGender;
    private String roleCreateTime;
    private String partyId;
    private String partyRoleName;
    private String partyRoleId;
    private String sign;

    public void setRoleId(String roleId) {
        Journal.call("setRoleId").arg("String", roleId).done();
        this.roleId = roleId;
    }

    public void setRoleName(String roleName) {
        Journal.call("setRoleName").arg("String", roleName).done();
        this.roleName = roleName;
    }

    public void setServerId(String serverId) {
        Journal.call("setServerId").arg("String", serverId).done();
        this.serverId = serverId;
    }

    public void setServerName(String serverName) {
        Journal.call("setServerName").arg("String", serverName).done();
        this.serverName = serverName;
    }

    public void setRoleLevel(String roleLevel) {
        Journal.call("setRoleLevel").arg("String", roleLevel).done();
        this.roleLevel = roleLevel;
    }

    public void setVipLevel(String vipLevel) {
        Journal.call("setVipLevel").arg("String", vipLevel).done();
        this.vipLevel = vipLevel;
    }

    public void setPartyName(String partyName) {
        Journal.call("setPartyName").arg("String", partyName).done();
        this.partyName = partyName;
    }

    public void setGameRoleBalance(String gameRoleBalance) {
        Journal.call("setGameRoleBalance").arg("String", gameRoleBalance).done();
        this.gameRoleBalance = gameRoleBalance;
    }

    public void setGameRolePower(String gameRolePower) {
        Journal.call("setGameRolePower").arg("String", gameRolePower).done();
        this.gameRolePower = gameRolePower;
    }

    public void setProfession(String profession) {
        Journal.call("setProfession").arg("String", profession).done();
        this.profession = profession;
    }

    public void setProfessionId(String professionId) {
        Journal.call("setProfessionId").arg("String", professionId).done();
        this.professionId = professionId;
    }

    public void setFriendlist(String friendlist) {
        Journal.call("setFriendlist").arg("String", friendlist).done();
        this.friendlist = friendlist;
    }

    public void setGameRoleGender(String gameRoleGender) {
        Journal.call("setGameRoleGender").arg("String", gameRoleGender).done();
        this.gameRoleGender = gameRoleGender;
    }

    public void setRoleCreateTime(String roleCreateTime) {
        Journal.call("setRoleCreateTime").arg("String", roleCreateTime).done();
        this.roleCreateTime = roleCreateTime;
    }

    public void setPartyId(String partyId) {
        Journal.call("setPartyId").arg("String", partyId).done();
        this.partyId = partyId;
    }

    public void setPartyRoleName(String partyRoleName) {
        Journal.call("setPartyRoleName").arg("String", partyRoleName).done();
        this.partyRoleName = partyRoleName;
    }

    public void setPartyRoleId(String partyRoleId) {
        Journal.call("setPartyRoleId").arg("String", partyRoleId).done();
        this.partyRoleId = partyRoleId;
    }

    public void setSign(String sign) {
        Journal.call("setSign").arg("String", sign).done();
        this.sign = sign;
    }

    public String getRoleId() {
        return roleId;
    }

    public String getRoleName() {
        return roleName;
    }

    public String getServerId() {
        return serverId;
    }

    public String getServerName() {
        return serverName;
    }

    public String getRoleLevel() {
        return roleLevel;
    }

    public String getVipLevel() {
        return vipLevel;
    }

    public String getPartyName() {
        return partyName;
    }

    public String getGameRoleBalance() {
        return gameRoleBalance;
    }

    public String getGameRolePower() {
        return gameRolePower;
    }

    public String getProfession() {
        return profession;
    }

    public String getProfessionId() {
        return professionId;
    }

    public String getFriendlist() {
        return friendlist;
    }

    public String getGameRoleGender() {
        return gameRoleGender;
    }

    public String getRoleCreateTime() {
        return roleCreateTime;
    }

    public String getPartyId() {
        return partyId;
    }

    public String getPartyRoleName() {
        return partyRoleName;
    }

    public String getPartyRoleId() {
        return partyRoleId;
    }

    public String getSign() {
        return sign;
    }

    @Override
    public String toString() {
        return "RoleInfo{" + "roleId=" + roleId + ", "
                + "roleName=" + roleName + ", "
                + "serverId=" + serverId + ", "
                + "serverName=" + serverName + ", "
                + "roleLevel=" + roleLevel + ", "
                + "vipLevel=" + vipLevel + ", "
                + "partyName=" + partyName + ", "
                + "gameRoleBalance=" + gameRoleBalance + ", "
                + "gameRolePower=" + gameRolePower + ", "
                + "profession=" + profession + ", "
                + "professionId=" + professionId + ", "
                + "friendlist=" + friendlist + ", "
                + "gameRoleGender=" + gameRoleGender + ", "
                + "roleCreateTime=" + roleCreateTime + ", "
                + "partyId=" + partyId + ", "
                + "partyRoleName=" + partyRoleName + ", "
                + "partyRoleId=" + partyRoleId + ", "
                + "sign=" + sign
                + "}";
    }
}
